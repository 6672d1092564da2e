/*
 * Reaches one item's metadata through its parent folder's descriptor, its name and its own
 * descriptor, choosing the call family per item. Symbolic links use the l... calls by name, O_PATH
 * handles made by open() use path calls through /proc/self/fd, and other handles use the f...
 * calls. Each method answers 0 or an errno, except getAcl, which returns null and sets errno. The
 * flag ioctls first reopen an O_PATH descriptor for I/O.
 */
#include "QarvLocalItemHandle.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

namespace {

// The path by which path-based calls reach the item behind fd, so fd 7 gives "/proc/self/fd/7".
std::string fdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Reads a size-then-fill xattr call, retrying when the value grew in between.
template <class Call>
int readSized(std::vector<char>& out, Call call) {
  // Four tries at most, and a value that keeps growing ends in ERANGE.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = call(nullptr, 0);
    if (size < 0) return errno;
    out.resize(static_cast<std::size_t>(size));
    // A zero size needs no second call, and out is left empty.
    if (size == 0) return 0;
    ssize_t got = call(out.data(), out.size());
    if (got >= 0) {
      // The value may have shrunk between the two calls, so out is cut to what was filled.
      out.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

}  // namespace

// Only the file type bits are kept, so S_IFDIR|0755 becomes S_IFDIR.
QarvLocalItemHandle::QarvLocalItemHandle(int dirfd, std::string name, QarvFd fd, mode_t kind)
    : dirfd_(dirfd), name_(std::move(name)), fd_(std::move(fd)), kind_(kind & S_IFMT) {}

int QarvLocalItemHandle::open(int dirfd, const std::string& name, QarvLocalItemHandle& out) {
  // O_PATH | O_NOFOLLOW gets the link itself rather than its target and needs no read permission.
  // pathOnly_ then marks that I/O calls cannot use this descriptor.
  QarvFd fd(::openat(dirfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  struct stat st;
  // The type from fstat decides which call family every later method uses.
  if (::fstat(fd.get(), &st) != 0) return errno;
  out = QarvLocalItemHandle(dirfd, name, std::move(fd), st.st_mode);
  out.pathOnly_ = true;
  return 0;
}

bool QarvLocalItemHandle::isSymbolicLink() const { return S_ISLNK(kind_); }
// Only regular files and folders carry inode flags, and other kinds get ENOTTY from
// reopenForFlags.
bool QarvLocalItemHandle::hasFlags() const { return S_ISREG(kind_) || S_ISDIR(kind_); }

std::string QarvLocalItemHandle::procPath() const { return fdPath(fd_.get()); }

// A symbolic link's own attributes are reached by its name in the folder with the l... calls;
// /proc/self/fd of the folder stands for the folder's path.
std::string QarvLocalItemHandle::namePath() const { return fdPath(dirfd_) + "/" + name_; }

int QarvLocalItemHandle::listXattrs(std::vector<std::string>& names) const {
  std::vector<char> raw;
  int err = isSymbolicLink() ? readSized(raw, [&](char* b, size_t n) { return ::llistxattr(namePath().c_str(), b, n); })
            : pathOnly_     ? readSized(raw, [&](char* b, size_t n) { return ::listxattr(procPath().c_str(), b, n); })
                            : readSized(raw, [&](char* b, size_t n) { return ::flistxattr(fd_.get(), b, n); });
  names.clear();
  if (err != 0) return err;
  // raw holds names each ended by a NUL, so "user.a\0user.b\0" yields two names.
  for (std::size_t start = 0; start < raw.size();) {
    std::string one(raw.data() + start);
    start += one.size() + 1;
    if (!one.empty()) names.push_back(std::move(one));
  }
  return 0;
}

int QarvLocalItemHandle::getXattr(const std::string& name, std::vector<char>& value) const {
  if (isSymbolicLink())
    return readSized(value, [&](char* b, size_t n) { return ::lgetxattr(namePath().c_str(), name.c_str(), b, n); });
  if (pathOnly_)
    return readSized(value, [&](char* b, size_t n) { return ::getxattr(procPath().c_str(), name.c_str(), b, n); });
  return readSized(value, [&](char* b, size_t n) { return ::fgetxattr(fd_.get(), name.c_str(), b, n); });
}

int QarvLocalItemHandle::setXattr(const std::string& name, const std::vector<char>& value) const {
  const int r = isSymbolicLink() ? ::lsetxattr(namePath().c_str(), name.c_str(), value.data(), value.size(), 0)
                 : pathOnly_     ? ::setxattr(procPath().c_str(), name.c_str(), value.data(), value.size(), 0)
                                 : ::fsetxattr(fd_.get(), name.c_str(), value.data(), value.size(), 0);
  return r == 0 ? 0 : errno;
}

int QarvLocalItemHandle::removeXattr(const std::string& name) const {
  const int r = isSymbolicLink() ? ::lremovexattr(namePath().c_str(), name.c_str())
                 : pathOnly_     ? ::removexattr(procPath().c_str(), name.c_str())
                                 : ::fremovexattr(fd_.get(), name.c_str());
  return r == 0 ? 0 : errno;
}

acl_t QarvLocalItemHandle::getAcl(acl_type_t type) const {
  if (isSymbolicLink()) {
    errno = ENOTSUP;
    return nullptr;
  }
  // Only an access ACL has a descriptor call, so a default ACL, or any O_PATH handle, goes by
  // path.
  if (!pathOnly_ && type == ACL_TYPE_ACCESS) return ::acl_get_fd(fd_.get());
  return ::acl_get_file(procPath().c_str(), type);
}

int QarvLocalItemHandle::setAcl(acl_type_t type, acl_t acl) const {
  if (isSymbolicLink()) return ENOTSUP;
  if (!pathOnly_ && type == ACL_TYPE_ACCESS) return ::acl_set_fd(fd_.get(), acl) == 0 ? 0 : errno;
  return ::acl_set_file(procPath().c_str(), type, acl) == 0 ? 0 : errno;
}

int QarvLocalItemHandle::deleteDefaultAcl() const {
  return ::acl_delete_def_file(procPath().c_str()) == 0 ? 0 : errno;
}

int QarvLocalItemHandle::changeOwner(uid_t owner, gid_t group) const {
  // AT_EMPTY_PATH acts on fd_ itself, an O_PATH link included, and AT_SYMLINK_NOFOLLOW keeps a
  // link's owner change off its target.
  return ::fchownat(fd_.get(), "", owner, group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int QarvLocalItemHandle::changeMode(mode_t mode) const {
  // A link's mode is not changed, and 0 lets callers go on with the item's other metadata.
  if (isSymbolicLink()) return 0;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type bits.
  const int r = pathOnly_ ? ::chmod(procPath().c_str(), mode & 07777) : ::fchmod(fd_.get(), mode & 07777);
  return r == 0 ? 0 : errno;
}

int QarvLocalItemHandle::setTimes(const timespec& access, const timespec& modification) const {
  const timespec times[2] = {access, modification};
  // A link is reached by name with AT_SYMLINK_NOFOLLOW, and an O_PATH handle through its /proc
  // path.
  const int r = isSymbolicLink() ? ::utimensat(dirfd_, name_.c_str(), times, AT_SYMLINK_NOFOLLOW)
                 : pathOnly_     ? ::utimensat(AT_FDCWD, procPath().c_str(), times, 0)
                                 : ::futimens(fd_.get(), times);
  return r == 0 ? 0 : errno;
}

// The flag calls need a descriptor open for I/O: an O_PATH one is opened again through /proc.
int QarvLocalItemHandle::reopenForFlags(QarvFd& out) const {
  if (!hasFlags()) return ENOTTY;
  // 0 with out left empty means fd_ is already open for I/O and can be used directly.
  if (!pathOnly_) return 0;
  out.reset(::open(procPath().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return out ? 0 : errno;
}

int QarvLocalItemHandle::getFlags(unsigned& flags) const {
  QarvFd reopened;
  if (int err = reopenForFlags(reopened)) return err;
  int value = 0;
  // reopened is empty when fd_ itself serves the ioctl.
  if (::ioctl(reopened ? reopened.get() : fd_.get(), FS_IOC_GETFLAGS, &value) != 0) return errno;
  flags = static_cast<unsigned>(value);
  return 0;
}

int QarvLocalItemHandle::setFlags(unsigned flags) const {
  QarvFd reopened;
  if (int err = reopenForFlags(reopened)) return err;
  // The ioctl takes a pointer to int, so the flags pass through an int.
  int value = static_cast<int>(flags);
  return ::ioctl(reopened ? reopened.get() : fd_.get(), FS_IOC_SETFLAGS, &value) == 0 ? 0 : errno;
}
