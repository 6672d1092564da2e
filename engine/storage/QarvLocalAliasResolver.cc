/*
 * Resolves a link step by step beneath an opened root. Each step opens the current path with
 * openat2, kept beneath the root. At a non-link it turns the kernel's path into one below the
 * root; at a link it reads the target and rewrites the current path from it.
 */
#include "QarvLocalAliasResolver.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "OpenAt2.h"
#include "QarvFd.h"

namespace {

// As many links as a path walk of the kernel follows.
constexpr int kMaxLinks = 40;

int readLink(int fd, const char* name, std::string& target) {
  target.resize(PATH_MAX);
  const ssize_t n = ::readlinkat(fd, name, target.data(), target.size());
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;
  target.resize(static_cast<std::size_t>(n));
  return 0;
}

}  // namespace

bool QarvLocalAliasResolver::relativeTo(const std::string& root, const std::string& absolute,
                                        std::string& relative) {
  std::size_t start;
  // Example: root "/a/b" and absolute "/a/b/c" give "c". "/a/bc" is refused, since the character
  // after the root is not a slash. Root "/" takes any path.
  if (root == "/") {
    start = 0;
  } else if (absolute == root) {
    start = root.size();
  } else if (absolute.starts_with(root) && absolute[root.size()] == '/') {
    start = root.size();
  } else {
    return false;
  }
  while (start < absolute.size() && absolute[start] == '/') ++start;
  relative = absolute.substr(start);
  return true;
}

int QarvLocalAliasResolver::pathOf(int fd, std::string& path) {
  // The kernel's /proc entry for a descriptor names the item's absolute path.
  return readLink(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), path);
}

int QarvLocalAliasResolver::resolve(const std::string& root, const std::string& link, std::string& target) {
  QarvFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return errno;
  // The root as the kernel names it, for a root given through a symbolic link.
  std::string realRoot;
  if (int err = pathOf(rootFd.get(), realRoot)) return err;
  std::string current = link;
  // Up to kMaxLinks + 1 opens, so a chain of 40 links still reaches its item; a loop ends in
  // ELOOP.
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    // Links on the way are followed beneath the root; the last name is looked at, not followed.
    QarvFd item(OpenAt2(rootFd.get(), current.empty() ? "." : current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC,
                        RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS));
    if (!item) return errno;
    struct stat status;
    if (::fstat(item.get(), &status) != 0) return errno;
    if (!S_ISLNK(status.st_mode)) {
      std::string found;
      if (int err = pathOf(item.get(), found)) return err;
      return relativeTo(realRoot, found, target) ? 0 : EXDEV;
    }
    std::string next;
    if (int err = readLink(item.get(), "", next)) return err;
    if (next.empty()) return ENOENT;
    if (next.front() == '/') {
      // Tried first against the kernel's name of the root, then against the name as given, so a
      // target written through a linked root still counts.
      if (!relativeTo(realRoot, next, current) && !relativeTo(root, next, current)) return EXDEV;
    } else {
      const std::size_t slash = current.find_last_of('/');
      // A relative target replaces the last name: "dir/back" pointing to "../file" gives
      // "dir/../file", which the next openat2 resolves beneath the root.
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + next;
    }
  }
  return ELOOP;
}
