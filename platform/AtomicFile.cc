/*
 * Implements the all-or-nothing write and a bounded read. write splits the path into folder and
 * name, makes an exclusive temporary beside the target, sets its mode, writes, syncs, closes and
 * renames it over the target, then syncs the folder. A failure at any step up to the rename
 * removes the temporary. read opens without blocking, refuses non-regular or oversized files from
 * fstat, then reads in chunks while checking the limit again. FdGuard closes each opened
 * descriptor on every way out.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace {

// The errno value becomes the error code, so callers can compare it with std::errc.
[[noreturn]] void throwErrno(int error, const std::string& path, const std::string& step) {
  throw std::system_error(error, std::generic_category(), path + ": " + step);
}

// Closes a descriptor on every path out of a scope unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result, so a failing close is not lost.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// write may store fewer bytes than asked, so the loop shrinks the view by each count and retries
// on EINTR.
void writeAll(int fd, std::string_view contents, const std::string& path) {
  while (!contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, path, "writing the temporary file");
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Syncing the folder makes the rename itself durable; its errors are reported against the target
// path.
void syncFolder(const std::string& folder, const std::string& path) {
  FdGuard dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throwErrno(errno, path, "opening the folder to sync it");
  if (::fsync(dir.get()) != 0) throwErrno(errno, path, "syncing the folder");
}

}  // namespace

void AtomicFile::write(const std::string& path, std::string_view contents, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  // Examples: "state" gives folder "." and name "state"; "/x" gives "/" and "x"; "a/b/" gives an
  // empty name and is refused.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) throwErrno(EISDIR, path, "no file name to write");

  // mkostemp opens with O_CREAT | O_EXCL, so an existing file or link is never reused.
  std::string tempPath = folder + "/." + name + ".tmp-XXXXXX";
  // mkostemp replaces the XXXXXX in place, so it needs a writable NUL-terminated copy; the chosen
  // name is read back after it succeeds.
  std::vector<char> buffer(tempPath.begin(), tempPath.end());
  buffer.push_back('\0');
  FdGuard fd(::mkostemp(buffer.data(), O_CLOEXEC));
  if (fd.get() < 0) throwErrno(errno, path, "creating a temporary file beside it");
  tempPath.assign(buffer.data());

  try {
    // fchmod is not masked by the umask, unlike the mode given to open, which is how the exact
    // mode is set.
    if (::fchmod(fd.get(), mode) != 0) throwErrno(errno, path, "setting the mode of the temporary file");
    writeAll(fd.get(), contents, path);
    // Syncing before the rename means the target name never refers to unwritten data after a
    // crash.
    if (::fsync(fd.get()) != 0) throwErrno(errno, path, "syncing the temporary file");
    // Closing through the guard reports a failing close, and the guard will not close the
    // descriptor again.
    if (fd.close() != 0) throwErrno(errno, path, "closing the temporary file");
    // rename replaces the target in one step; when it fails the old item is untouched.
    if (::rename(tempPath.c_str(), path.c_str()) != 0) throwErrno(errno, path, "renaming the temporary file over it");
  } catch (...) {
    ::unlink(tempPath.c_str());
    // The temporary is unlinked and the original exception rethrown; the unlink's own result is
    // ignored.
    throw;
  }
  // This stays outside the try because after a successful rename the temporary name no longer
  // exists; if it throws, the new contents are already in place.
  syncFolder(folder, path);
}

std::string AtomicFile::read(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) throwErrno(errno, path, "opening");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwErrno(errno, path, "reading its status");
  if (S_ISDIR(st.st_mode)) throwErrno(EISDIR, path, "is a folder, not a file");
  // FIFOs, devices and sockets get EINVAL, folders the distinct EISDIR above.
  if (!S_ISREG(st.st_mode)) throwErrno(EINVAL, path, "is not a regular file");
  // The size is checked before any read; with maxBytes 100, a 101-byte file is refused and a
  // 100-byte one read.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
    throwErrno(EFBIG, path, "larger than " + std::to_string(maxBytes) + " bytes");

  std::string contents;
  contents.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, path, "reading");
    }
    // A read of zero bytes is the end of the file.
    if (n == 0) break;
    // The file may grow while it is read.
    if (contents.size() + static_cast<std::size_t>(n) > maxBytes)
      throwErrno(EFBIG, path, "larger than " + std::to_string(maxBytes) + " bytes");
    contents.append(chunk, static_cast<std::size_t>(n));
  }
  return contents;
}
