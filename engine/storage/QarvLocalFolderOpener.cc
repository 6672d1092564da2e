/*
 * Opens a folder below a user-chosen root without following any symbolic link under that root.
 * Every name is checked first, then the root is opened, following links. The whole relative path
 * then goes to openat2 with RESOLVE_BENEATH and no symbolic or magic links. On ENOSYS or
 * ENAMETOOLONG it falls back to a walk of one name at a time. Each result is 0 or an errno, and
 * out is set only on success.
 */
#include "QarvLocalFolderOpener.h"

#include <fcntl.h>
#include <linux/openat2.h>

#include <cerrno>

#include "OpenAt2.h"

bool QarvLocalFolderOpener::isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

int QarvLocalFolderOpener::open(const std::string& root, const std::vector<const std::string*>& names, QarvFd& out) {
  for (const std::string* name : names)
    if (!isPlainName(*name)) return EINVAL;
  // A link inside the root path is followed here, because only the names below it are held to the
  // no-link rule.
  QarvFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return errno;
  // With no names, the root itself is the folder asked for.
  if (names.empty()) {
    out = std::move(rootFd);
    return 0;
  }
  std::string relative;
  // Names {"a", "b"} become "a/b", with no leading slash, so the path stays relative to rootFd.
  for (const std::string* name : names) relative += (relative.empty() ? "" : "/") + *name;
  const int fd = OpenAt2(rootFd.get(), relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                         RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH);
  if (fd >= 0) {
    out.reset(fd);
    return 0;
  }
  // Kernels without openat2, and paths longer than one call takes: a name at a time.
  if (errno != ENOSYS && errno != ENAMETOOLONG) return errno;
  return openWithoutResolveFlags(rootFd.get(), names, out);
}

// One name at a time, each opened without following it.
int QarvLocalFolderOpener::openWithoutResolveFlags(int rootfd, const std::vector<const std::string*>& names,
                                                   QarvFd& out) {
  QarvFd current;
  int at = rootfd;
  for (const std::string* name : names) {
    // O_NOFOLLOW makes a name that is a symbolic link fail with ELOOP instead of leading
    // elsewhere.
    QarvFd next(::openat(at, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno;
    // Moving into current closes the previous intermediate folder, while rootfd stays owned by the
    // caller's rootFd.
    current = std::move(next);
    at = current.get();
  }
  out = std::move(current);
  return 0;
}
