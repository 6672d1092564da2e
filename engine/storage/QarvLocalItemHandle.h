#pragma once
// One local item held open without following it (O_PATH | O_NOFOLLOW, or a descriptor the
// caller opened), with the metadata operations that work on every kind of item: extended
// attributes, access control lists, owner, mode, times and the inode flags (immutable,
// append-only...). Operations go through the descriptor (or /proc/self/fd of an O_PATH one), so
// they reach the very item opened even if its name is replaced meanwhile; a symbolic link is never
// followed. A descriptor opened for reading or writing is used directly, which spares a path walk
// through /proc per call: a copy runs a dozen of them for every file.
//
// Ownership: owns the item's descriptor; borrows the folder's descriptor, which must outlive it.
// Threads: one thread. Never throws: operations answer 0 or an errno.

#include <sys/acl.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "QarvFd.h"

class QarvLocalItemHandle {
 public:
  QarvLocalItemHandle() = default;
  // Wraps `fd`, already open for reading or writing on the item `name` of folder `dirfd`; `kind`
  // is its S_IFMT bits.
  QarvLocalItemHandle(int dirfd, std::string name, QarvFd fd, mode_t kind);
  // Opens `name` in `dirfd` without following it. 0 or errno.
  static int open(int dirfd, const std::string& name, QarvLocalItemHandle& out);

  int fd() const { return fd_.get(); }
  mode_t kind() const { return kind_; }
  bool isSymbolicLink() const;

  int listXattrs(std::vector<std::string>& names) const;
  // ENODATA when the attribute is absent.
  int getXattr(const std::string& name, std::vector<char>& value) const;
  int setXattr(const std::string& name, const std::vector<char>& value) const;
  int removeXattr(const std::string& name) const;

  // The access or default list (nullptr with errno set on failure); the caller frees it.
  acl_t getAcl(acl_type_t type) const;
  int setAcl(acl_type_t type, acl_t acl) const;
  int deleteDefaultAcl() const;

  int changeOwner(uid_t owner, gid_t group) const;
  // Nothing for a symbolic link, whose mode Linux does not keep.
  int changeMode(mode_t mode) const;
  // Access and modification times, nanoseconds kept.
  int setTimes(const timespec& access, const timespec& modification) const;

  // Inode flags (FS_IOC_GETFLAGS); only regular files and folders have them (ENOTTY otherwise).
  int getFlags(unsigned& flags) const;
  int setFlags(unsigned flags) const;

 private:
  std::string procPath() const;
  std::string namePath() const;
  bool hasFlags() const;
  int reopenForFlags(QarvFd& out) const;

  int dirfd_ = -1;
  std::string name_;
  QarvFd fd_;
  mode_t kind_ = 0;
  bool pathOnly_ = false;  // opened with O_PATH, which allows no I/O calls
};
