/*
 * Lists one open folder's names by filling a 64 KiB buffer with getdents64 records and walking
 * them, skipping "." and "..".
 */
#include "QarvLocalDirectoryReader.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

constexpr std::size_t kBatchBytes = 64 * 1024;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

QarvLocalDirectoryReader::QarvLocalDirectoryReader(int dirfd) : dirfd_(dirfd), buffer_(kBatchBytes) {}

int QarvLocalDirectoryReader::next(std::vector<std::string>& names) {
  names.clear();
  // A batch made only of "." and ".." is read past, so an empty answer means the end of the
  // folder.
  while (names.empty()) {
    const long n = ::syscall(SYS_getdents64, dirfd_, buffer_.data(), buffer_.size());
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (long offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.data() + offset);
      if (!isDotOrDotDot(entry->d_name)) names.emplace_back(entry->d_name);
      // Records vary in length; d_reclen steps to the next one.
      offset += entry->d_reclen;
    }
  }
  return 0;
}
