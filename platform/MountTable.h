#pragma once
// The mounts this process sees, read from /proc/self/mountinfo: which device is mounted where,
// with which file-system type and options.
//
// A plain value: read once, then immutable; any thread. current() throws std::system_error when
// the table cannot be read; parse() throws std::runtime_error naming a malformed line.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
  int id = 0;
  int parentId = 0;
  dev_t device = 0;         // major:minor of the mounted file system
  std::string root;         // folder of the file system shown at the mount point ("/" for all of it)
  std::string mountPoint;   // escapes (\040 and the like) decoded
  std::string options;      // per-mount options: "rw,nosuid,nodev,relatime"
  std::string fileSystemType;
  std::string source;       // "/dev/loop0", "tmpfs", ...

  // Whether the per-mount options hold `option` ("nosuid") as a whole word.
  bool hasOption(std::string_view option) const;
};

class MountTable {
 public:
  static MountTable current();
  static MountTable parse(std::string_view text);

  const std::vector<MountEntry>& entries() const { return entries_; }
  // The mount seen at exactly this folder (the one mounted last when several are stacked), or null.
  const MountEntry* entryAt(const std::string& mountPoint) const;
  // Where the whole file system of this device is mounted, in mount order.
  std::vector<std::string> mountPointsOf(dev_t device) const;

 private:
  std::vector<MountEntry> entries_;
};
