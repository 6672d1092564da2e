#pragma once
// A hidden temporary sibling in a folder, where a new item is built before it takes its final
// name, so that what it replaces stays untouched until the new item is complete; or, where no
// item is replaced and nobody reads the folder before the run is over, the new item made straight
// under its final name. Either is removed when the object goes, unless it was committed (renamed
// into place, or complete where it is). Temporary names come from QarvTemporaryName.
//
// Ownership: borrows the folder's descriptor; owns the temporary item until commit().
// Threads: one thread. Never throws.

#include <functional>
#include <string>

class QarvLocalTemporaryItem {
 public:
  explicit QarvLocalTemporaryItem(int dirfd) : dirfd_(dirfd) {}
  ~QarvLocalTemporaryItem();
  QarvLocalTemporaryItem(const QarvLocalTemporaryItem&) = delete;
  QarvLocalTemporaryItem& operator=(const QarvLocalTemporaryItem&) = delete;

  // Calls `make(dirfd, name)` with fresh random names until it answers something else than
  // EEXIST; on 0 the item exists and belongs to this object. Answers make's result.
  int create(const std::function<int(int dirfd, const std::string& name)>& make);
  // Makes create() try `finalName` itself first: for a new item in a folder nobody reads before
  // the run is over. When an item bears the name (EEXIST), a temporary name is taken after all,
  // and the item is replaced the safe way.
  void preferFinalName(std::string finalName) { finalName_ = std::move(finalName); }
  // Makes create() take `finalName` or nothing: when an item bears the name, create() answers
  // EEXIST and the item is left alone.
  void requireFinalName(std::string finalName) {
    finalName_ = std::move(finalName);
    finalOnly_ = true;
  }
  // The item was made under its final name: it needs no rename.
  bool inPlace() const { return inPlace_; }
  // create() takes the final name or nothing (requireFinalName).
  bool requiresFinalName() const { return finalOnly_; }
  const std::string& name() const { return name_; }
  int dirfd() const { return dirfd_; }
  // The item has taken its final name; nothing is left to remove.
  void commit() { created_ = false; }

 private:
  int dirfd_;
  std::string name_;
  std::string finalName_;
  bool created_ = false;
  bool inPlace_ = false;
  bool finalOnly_ = false;
};
