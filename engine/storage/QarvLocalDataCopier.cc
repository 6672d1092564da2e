/*
 * Copies a byte range between two open descriptors. It uses copy_file_range first, and pread and
 * pwrite once the kernel cannot copy between them. A sparse copy moves only the data regions, at
 * their own offsets, and sets the length last; a dense one may reserve space first. Progress is
 * told after every chunk, and a stop request ends the copy with ECANCELED.
 */
#include "QarvLocalDataCopier.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// copy_file_range answers these when it cannot copy between the two files at all.
bool kernelCopyUnavailable(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF || err == EPERM;
}

}  // namespace

// Chunks below 4096 bytes are raised to 4096.
QarvLocalDataCopier::QarvLocalDataCopier(std::size_t chunkSize, QarvCopyProgress* progress)
    : chunkSize_(std::max<std::size_t>(chunkSize, 4096)), progress_(progress) {}

int QarvLocalDataCopier::copy(int from, int to, std::uint64_t size, bool sparse) {
  if (progress_) progress_->setSkipEnabled(true);
  int err = 0;
  if (!sparse && size >= kReserveFrom) {
    // posix_fallocate answers its error instead of setting errno. Reserving up front lets a full
    // disk fail before any data moves.
    err = ::posix_fallocate(to, 0, static_cast<off_t>(size));
    if (err == EOPNOTSUPP || err == EINVAL) err = 0;  // no reservation on this file system
  }
  if (err == 0) err = sparse ? copyDataRegions(from, to, size) : copyRange(from, 0, to, 0, size);
  // Trailing holes exist only through the length.
  if (err == 0 && sparse && ::ftruncate(to, static_cast<off_t>(size)) != 0) err = errno;
  if (progress_) progress_->setSkipEnabled(false);
  return err;
}

int QarvLocalDataCopier::copyDataRegions(int from, int to, std::uint64_t size) {
  off_t position = 0;
  const off_t end = static_cast<off_t>(size);
  while (position < end) {
    // Example: a 10 MiB file with data only in its first and ninth MiB copies two ranges, 0 to 1
    // MiB and 8 to 9 MiB. The rest stays holes.
    const off_t data = ::lseek(from, position, SEEK_DATA);
    if (data < 0) return errno == ENXIO ? 0 : errno;  // ENXIO: only a hole remains
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) return errno;
    hole = std::min(hole, end);
    // A data region starting at or beyond the size is not copied.
    if (data >= hole) break;
    if (int err = copyRange(from, static_cast<std::uint64_t>(data), to, static_cast<std::uint64_t>(data),
                            static_cast<std::uint64_t>(hole - data)))
      return err;
    position = hole;
  }
  return 0;
}

int QarvLocalDataCopier::copyRange(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset,
                                   std::uint64_t length) {
  off_t in = static_cast<off_t>(fromOffset), out = static_cast<off_t>(toOffset);
  while (length > 0) {
    if (progress_ && progress_->isStopRequested()) return ECANCELED;
    // Each pass moves at most one chunk, so stops and pauses are checked that often.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunkSize_));
    const off_t before = out;
    if (int err = copyChunk(from, in, to, out, chunk)) return err;
    // Counted from the output offset, since either path may move fewer bytes than asked.
    const std::uint64_t moved = static_cast<std::uint64_t>(out - before);
    length -= moved;
    if (progress_) {
      progress_->increaseSizeCopiedBy(moved);
      progress_->pauseIfNeeded();
    }
  }
  return 0;
}

// Moves at most `length` bytes (at least one unless an error is answered).
int QarvLocalDataCopier::copyChunk(int from, off_t& fromOffset, int to, off_t& toOffset, std::size_t length) {
  if (kernelCopy_) {
    const ssize_t n = ::copy_file_range(from, &fromOffset, to, &toOffset, length, 0);
    if (n > 0) return 0;
    if (n == 0) return EIO;  // the source ended early: it shrank while being copied
    if (!kernelCopyUnavailable(errno)) return errno;
    // Switched off for the rest of this copier's use, so later chunks go straight to pread.
    kernelCopy_ = false;
  }
  if (buffer_.empty()) buffer_.resize(chunkSize_);
  const ssize_t got = ::pread(from, buffer_.data(), std::min(length, buffer_.size()), fromOffset);
  if (got < 0) return errno;
  if (got == 0) return EIO;
  // pwrite may write part of the buffer; the loop writes the rest before the source offset moves.
  for (ssize_t written = 0; written < got;) {
    const ssize_t n = ::pwrite(to, buffer_.data() + written, static_cast<std::size_t>(got - written), toOffset);
    if (n < 0) return errno;
    written += n;
    toOffset += n;
  }
  fromOffset += got;
  return 0;
}
