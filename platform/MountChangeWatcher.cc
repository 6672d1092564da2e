/*
 * Waits for mount changes by polling the mount table for POLLPRI together with an eventfd that
 * wake() bumps from any thread; the constructor opens both descriptors and the destructor closes
 * them.
 */
#include "MountChangeWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

MountChangeWatcher::MountChangeWatcher() {
  mountInfoFd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mountInfoFd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open /proc/self/mountinfo");
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    // errno is saved first because close() may change it.
    const int error = errno;
    ::close(mountInfoFd_);
    throw std::system_error(error, std::generic_category(), "cannot make the mount watcher's wake-up event");
  }
}

MountChangeWatcher::~MountChangeWatcher() {
  ::close(mountInfoFd_);
  ::close(wakeFd_);
}

MountChangeWatcher::Woken MountChangeWatcher::wait(std::chrono::milliseconds timeout) {
  pollfd watched[2] = {{mountInfoFd_, POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
  int ready;
  // Each retry after a signal starts the full timeout again.
  do {
    ready = ::poll(watched, 2, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Woken::Interrupted;
  // A wake is checked first, so a wake and a mount change seen in the same poll answer
  // Interrupted.
  if (watched[1].revents & POLLIN) {
    std::uint64_t count;
    // Reading an eventfd resets its counter to zero, so several wake() calls made before one wait
    // end only that wait.
    [[maybe_unused]] ssize_t drained = ::read(wakeFd_, &count, sizeof count);
    return Woken::Interrupted;
  }
  // The kernel answers POLLERR | POLLPRI once per change and rearms itself with that answer.
  if (watched[0].revents & (POLLPRI | POLLERR)) return Woken::MountsChanged;
  return Woken::TimedOut;
}

void MountChangeWatcher::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}
