#pragma once
// Tells when the mounts this process sees change: the kernel flags /proc/self/mountinfo with
// POLLPRI after every mount and unmount in the process's mount namespace. Waits can be cut short
// from another thread.
//
// Owns the open mount table and an eventfd. Threads: wait() on one thread at a time; wake() from
// any. The constructor throws std::system_error when either cannot be opened; wait() does not
// throw (a failed poll answers Interrupted).

#include <chrono>

class MountChangeWatcher {
 public:
  enum class Woken { MountsChanged, TimedOut, Interrupted };

  MountChangeWatcher();
  ~MountChangeWatcher();
  MountChangeWatcher(const MountChangeWatcher&) = delete;
  MountChangeWatcher& operator=(const MountChangeWatcher&) = delete;

  // Blocks until the mounts change (since the watcher was made or last answered MountsChanged),
  // `timeout` (real time) passes, or wake() is called. A wake() that came before the call
  // answers at once.
  Woken wait(std::chrono::milliseconds timeout);
  // Ends the current or the next wait with Interrupted.
  void wake();

 private:
  int mountInfoFd_ = -1;
  int wakeFd_ = -1;
};
