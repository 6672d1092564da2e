#pragma once
// The attributes of one local item as the file system reports them (statx, never following a
// symbolic link): kind, owner, mode, link count, device and node, sizes, the four times with
// nanoseconds (birth time only where the file system keeps one) and the immutable and
// append-only states. A plain value; reading it is the only behaviour.
//
// Threads: a value; any thread. Never throws: read() answers an errno.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

struct QarvLocalItemInfo {
  mode_t mode = S_IFDIR;  // objects made for items still to be created count as folders
  uid_t owner = 0;
  gid_t group = 0;
  std::uint32_t linkCount = 0;
  dev_t device = 0;       // the file system holding the item
  dev_t specialDevice = 0; // the device a character or block special file stands for
  ino_t node = 0;
  std::uint64_t size = 0;        // bytes; for a symbolic link, the length of its target
  std::uint64_t allocated = 0;   // bytes the item occupies on disk
  timespec accessTime{};
  timespec modificationTime{};
  timespec changeTime{};
  timespec birthTime{};
  bool hasBirthTime = false;
  bool immutable = false;
  bool appendOnly = false;
  bool mountRoot = false;  // the root of a mounted file system

  // Reads `name` relative to `dirfd` (AT_FDCWD with an absolute path for a root) without
  // following a final symbolic link; `follow` follows it (roots named by the user). An empty
  // name reads the item `dirfd` itself is open on. 0 or errno.
  static int read(int dirfd, const std::string& name, QarvLocalItemInfo& out, bool follow = false);

  bool isDirectory() const { return S_ISDIR(mode); }
  bool isRegular() const { return S_ISREG(mode); }
  bool isSymbolicLink() const { return S_ISLNK(mode); }
  // Fifos, sockets and device files.
  bool isSpecial() const { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }
  bool isLocked() const { return immutable || appendOnly; }
  // Fewer bytes allocated than the size: the file has holes.
  bool isSparse() const { return isRegular() && allocated < size; }
};

// Times compared to the nanosecond.
inline bool QarvSameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
inline bool QarvEarlierTime(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Seconds since 2001-01-01 00:00 UTC, the reference of property-list dates.
double QarvAbsoluteTime(const timespec& t);
