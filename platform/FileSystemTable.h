#pragma once
// The file systems the administrator declared: /etc/fstab, or the table that STOVANE_FSTAB names
// (tests and demos declare their own shares). Network shares (cifs, smb3, nfs, nfs4, fuse.sshfs)
// in it are what a run may have mounted for it when a location lies on one that is not mounted.
//
// A plain value: read once, then immutable; any thread. read() throws std::system_error naming
// the table when it cannot be read; a malformed line is skipped, as mount(8) does.

#include <string>
#include <string_view>
#include <vector>

struct FileSystemTableEntry {
  std::string source;      // "host:/export", "//server/share", "user@host:folder"
  std::string mountPoint;  // escapes ("\040") decoded
  std::string type;
  std::string options;

  bool hasOption(std::string_view option) const;
  bool isNetworkShare() const;
  // Whether a user other than root may mount it ("user" or "users" among its options).
  bool usersMayMount() const;
};

class FileSystemTable {
 public:
  // The table's path: STOVANE_FSTAB when set, else /etc/fstab.
  static std::string path();
  static FileSystemTable read(const std::string& path);
  static FileSystemTable parse(std::string_view text);

  const std::vector<FileSystemTableEntry>& entries() const { return entries_; }
  // The network share whose mount point holds `path` (the deepest one), or null. Whole path
  // components are compared: "/mnt/share2" is not on "/mnt/share".
  const FileSystemTableEntry* networkShareHolding(const std::string& path) const;

 private:
  std::vector<FileSystemTableEntry> entries_;
};
