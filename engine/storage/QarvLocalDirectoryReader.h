#pragma once
// Reads the names in one open folder in batches straight from the kernel (getdents64), without
// "." and "..". The caller stats each entry relative to the same descriptor.
//
// Ownership: borrows the folder's descriptor (opened O_RDONLY | O_DIRECTORY) and owns one batch
// buffer. Threads: one thread. Never throws: next() answers an errno.

#include <string>
#include <vector>

class QarvLocalDirectoryReader {
 public:
  explicit QarvLocalDirectoryReader(int dirfd);

  // Replaces `names` with the next batch. Returns 0 with a non-empty batch, 0 with an empty one
  // at the end of the folder, or the errno of a failed read.
  int next(std::vector<std::string>& names);

 private:
  int dirfd_;
  std::vector<char> buffer_;
};
