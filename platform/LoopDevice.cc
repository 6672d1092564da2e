/*
 * Attaches a loop device to an open file by asking the loop control node for a free device number,
 * opening that device and configuring it with auto-clear, and trying again when another process
 * claims the device first. devicesBackedBy reads each loop device's backing file from sysfs and
 * compares it with the given file by device and inode number. The object holds the device's
 * descriptor. Moving hands the descriptor over and leaves the source at -1. Closing it in the
 * destructor lets the kernel clear the device once nothing else uses it.
 */
#include "LoopDevice.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace {

constexpr int kAttachAttempts = 8;  // another process may take the free device between the two calls

// errno must still hold the failing call's error when this runs, which is why callers save and
// restore it around close().
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

int freeDeviceNumber() {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) fail("cannot open /dev/loop-control");
  const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
  // close() may overwrite errno, so the ioctl's error is kept and put back for fail().
  const int error = errno;
  ::close(control);
  errno = error;
  if (number < 0) fail("no free loop device");
  return number;
}

// LOOP_CONFIGURE does it in one step; older kernels take the file, then the flags.
bool configure(int deviceFd, int fileFd, bool readOnly) {
  // Zeroed so that every field not set below is 0.
  loop_config config;
  std::memset(&config, 0, sizeof config);
  config.fd = static_cast<__u32>(fileFd);
  config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
  if (::ioctl(deviceFd, LOOP_CONFIGURE, &config) == 0) return true;
  // EINVAL or ENOTTY is taken to mean the kernel lacks LOOP_CONFIGURE. Any other error, EBUSY
  // included, goes back to the caller with errno intact.
  if (errno != EINVAL && errno != ENOTTY) return false;
  if (::ioctl(deviceFd, LOOP_SET_FD, fileFd) != 0) return false;
  loop_info64 info;
  std::memset(&info, 0, sizeof info);
  info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (::ioctl(deviceFd, LOOP_SET_STATUS64, &info) == 0) return true;
  // When the status cannot be set, the file is taken off the device again so it is not left
  // attached without auto-clear; errno keeps the status error.
  const int error = errno;
  ::ioctl(deviceFd, LOOP_CLR_FD, 0);
  errno = error;
  return false;
}

}  // namespace

LoopDevice LoopDevice::attach(int fileFd, bool readOnly) {
  // Each pass asks for a fresh free number. EBUSY means another process attached that device
  // between LOOP_CTL_GET_FREE and configure, so only that error is retried. Example: a failure
  // with EBUSY on attempt 7 gives attempt + 1 == 8 and throws.
  for (int attempt = 0;; ++attempt) {
    const std::string path = "/dev/loop" + std::to_string(freeDeviceNumber());
    const int deviceFd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (deviceFd < 0) fail("cannot open " + path);
    if (configure(deviceFd, fileFd, readOnly)) return LoopDevice(deviceFd, path);
    const int error = errno;
    ::close(deviceFd);
    errno = error;
    if (error != EBUSY || attempt + 1 == kAttachAttempts) fail("cannot attach " + path);
  }
}

std::vector<std::string> LoopDevice::devicesBackedBy(dev_t device, ino_t inode) {
  std::vector<std::string> found;
  std::error_code ignored;
  // A missing /sys/block sets `ignored` and yields no entries, so the result is an empty list, not
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ignored)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 is a prefix test: only names beginning with "loop" are read.
    if (name.rfind("loop", 0) != 0) continue;
    std::ifstream backing(entry.path() / "loop" / "backing_file");
    std::string file;
    if (!backing || !std::getline(backing, file)) continue;  // not attached
    struct stat st;
    // A backing path that cannot be stat'ed now is skipped; a match needs both the device and the
    // inode number to be equal.
    if (::stat(file.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) found.push_back("/dev/" + name);
  }
  return found;
}

// The moved-from object is left at -1, so its destructor closes nothing.
LoopDevice::LoopDevice(LoopDevice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

LoopDevice& LoopDevice::operator=(LoopDevice&& other) noexcept {
  if (this != &other) {
    // The descriptor held until now is closed first, which may let its device detach.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Closing the last descriptor of an auto-clear device that nothing mounts detaches it.
LoopDevice::~LoopDevice() {
  if (fd_ >= 0) ::close(fd_);
}
