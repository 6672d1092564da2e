#pragma once
// Opens a folder given as a root path the user chose plus a path of names below it, following
// symbolic links in the root path (the user's choice) but never below it: a name below the root
// that has become a symbolic link makes the open fail (ELOOP) instead of leading elsewhere.
//
// Threads: any. Never throws: open() answers 0 or an errno.

#include <string>
#include <vector>

#include "QarvFd.h"

class QarvLocalFolderOpener {
 public:
  // Opens root/names[0]/names[1]/... as a folder (O_RDONLY | O_DIRECTORY). Names must be plain
  // (no "/", not "." or ".."); EINVAL otherwise.
  static int open(const std::string& root, const std::vector<const std::string*>& names, QarvFd& out);
  // True for a name that can stand for one item in a folder.
  static bool isPlainName(const std::string& name);

 private:
  static int openWithoutResolveFlags(int rootfd, const std::vector<const std::string*>& names, QarvFd& out);
};
