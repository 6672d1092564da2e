#pragma once
// Resolves a symbolic link as a path walk would, but only inside one root folder: every link met
// on the way, relative or absolute, must lead to an item beneath the root, else the resolution is
// refused. The kernel enforces the border (openat2 with RESOLVE_BENEATH), so neither ".." nor a
// link swapped in meanwhile leads out. An absolute target counts when it names a place below the
// root by its path.
//
// Threads: any. Never throws: resolve() answers an errno.

#include <string>

class QarvLocalAliasResolver {
 public:
  // `root`: an absolute path (symbolic links in it are followed: the user chose it). `link`: the link's path below it ("a/b/link").
  // On success `target` is the path below `root` of the item the link leads to ("" for the root
  // itself), without symbolic links. Answers 0; EXDEV when the link leads outside the root; ENOENT
  // when it leads nowhere; ELOOP after too many links; ENOSYS on kernels without openat2; or the
  // errno of a failed open or read.
  static int resolve(const std::string& root, const std::string& link, std::string& target);

 private:
  // The absolute path of the item `fd` is open on.
  static int pathOf(int fd, std::string& path);
  // `absolute` as a path below `root`; false when it is not one.
  static bool relativeTo(const std::string& root, const std::string& absolute, std::string& relative);
};
