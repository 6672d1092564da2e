#pragma once
// A hidden temporary sibling in a folder, where a new item is built before it takes its final
// name, so that what it replaces stays untouched until the new item is complete. The item is
// removed when the object goes, unless it was committed (renamed into place).
//
// Ownership: borrows the folder's descriptor; owns the temporary item until commit().
// Threads: one thread. Never throws.

#include <functional>
#include <string>

class QarvLocalTemporaryItem {
 public:
  // The prefix of every temporary name, so leftovers of a crash can be recognised.
  static constexpr const char* kPrefix = ".stvtmp-";
  // Whether `name` is one of these temporary names (a leftover when no copy is going on).
  static bool isTemporaryName(const std::string& name) { return name.starts_with(kPrefix); }

  explicit QarvLocalTemporaryItem(int dirfd) : dirfd_(dirfd) {}
  ~QarvLocalTemporaryItem();
  QarvLocalTemporaryItem(const QarvLocalTemporaryItem&) = delete;
  QarvLocalTemporaryItem& operator=(const QarvLocalTemporaryItem&) = delete;

  // Calls `make(dirfd, name)` with fresh random names until it answers something else than
  // EEXIST; on 0 the item exists and belongs to this object. Answers make's result.
  int create(const std::function<int(int dirfd, const std::string& name)>& make);
  const std::string& name() const { return name_; }
  int dirfd() const { return dirfd_; }
  // The item has taken its final name; nothing is left to remove.
  void commit() { created_ = false; }

 private:
  int dirfd_;
  std::string name_;
  bool created_ = false;
};
