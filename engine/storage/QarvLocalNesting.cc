/*
 * Walks up `inner` one component at a time, comparing each prefix's device and inode with
 * `outer`'s.
 */
#include "QarvLocalNesting.h"

#include <sys/stat.h>

bool QarvLocalItemIsInside(const std::string& inner, const std::string& outer) {
  struct stat outerInfo;
  if (::stat(outer.c_str(), &outerInfo) != 0) return false;
  std::string path = inner;
  for (;;) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && info.st_dev == outerInfo.st_dev && info.st_ino == outerInfo.st_ino)
      return true;
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return false;
    // "/a/b" becomes "/a", then "/", which ends the walk.
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}
