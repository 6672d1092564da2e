#pragma once
// One item a smart folder found: a local item bound to its path with no parent, whose name is the
// one it takes in the smart folder's flat listing (its file name, or that name with a counter when
// another result already has it). The path is used as it is: the walk that found it follows no
// symbolic link, so none is resolved here either.
//
// Ownership and threads: see QarvLocalFSObjectInfo. Never throws beyond std::bad_alloc.

#include <string>

#include "QarvLocalFSObjectInfo.h"

class QarvMDResultFSObjectInfo : public QarvLocalFSObjectInfo {
 public:
  using Ref = QarvFSRef<QarvMDResultFSObjectInfo>;

  // The item at the absolute path `path`, its attributes read; it does not exist when none is there.
  static Ref create(const std::string& path);
  // The name under which the item is listed and copied; the item on disk keeps its own.
  void rename(std::string listedName) { setName(std::move(listedName)); }

 private:
  explicit QarvMDResultFSObjectInfo(std::string path) : QarvLocalFSObjectInfo(std::move(path)) {}
};
