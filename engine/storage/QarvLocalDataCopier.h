#pragma once
// Copies the bytes of one open regular file into another, keeping holes as holes (SEEK_DATA /
// SEEK_HOLE), letting the kernel move the data (copy_file_range) where it can and falling back
// to reads and writes where it cannot. Space for a large file without holes is reserved first,
// so a full disk shows at once rather than after minutes of copying. Between chunks it counts the bytes on the progress, lets a pause take
// effect and stops when asked.
//
// Ownership: borrows both descriptors and the progress for one call; owns its fallback buffer.
// Threads: the executor's. Never throws: copy() answers 0, ECANCELED when stopped, or an errno.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QarvCopyProgress.h"

class QarvLocalDataCopier {
 public:
  QarvLocalDataCopier(std::size_t chunkSize, QarvCopyProgress* progress);

  // Copies the `size` bytes of `from` into the empty file `to`; `sparse` asks for the holes of
  // `from` to be found and kept.
  int copy(int from, int to, std::uint64_t size, bool sparse);
  // Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`.
  int copyRange(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset, std::uint64_t length);

 private:
  int copyChunk(int from, off_t& fromOffset, int to, off_t& toOffset, std::size_t length);
  int copyDataRegions(int from, int to, std::uint64_t size);

  // Smaller files are written at once anyway: reserving their space first is only one more call.
  static constexpr std::uint64_t kReserveFrom = 1 << 20;

  std::size_t chunkSize_;
  QarvCopyProgress* progress_;
  bool kernelCopy_ = true;  // copy_file_range works between these two files
  std::vector<char> buffer_;
};
