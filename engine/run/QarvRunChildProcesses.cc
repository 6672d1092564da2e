/*
 * Keeps a process-wide table of duplicated pidfds, so that terminateAll() can signal every child
 * still registered. add() duplicates the child's pidfd and stores it under a fresh key. The
 * returned Registration holds that key, and its destructor or move-assignment closes and erases
 * the entry. Key 0 marks an empty registration; it is never handed out because counting starts at
 * 1.
 */
#include "QarvRunChildProcesses.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <system_error>

#include "ChildProcess.h"

namespace {

// The mutex guards both the key counter and the map. nextKey starts at 1 so that 0 stays free for
// empty or moved-from registrations.
struct Registry {
  std::mutex mutex;
  std::uint64_t nextKey = 1;
  std::map<std::uint64_t, int> pidfds;
};

Registry& registry() {
  static Registry* shared = new Registry;  // never destroyed: workers may still unregister at exit
  return *shared;
}

// A key of 0, or one already erased, does nothing, so releasing twice closes no descriptor twice.
void unregister(std::uint64_t key) {
  if (key == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.pidfds.find(key);
  if (found == r.pidfds.end()) return;
  close(found->second);
  r.pidfds.erase(found);
}

}  // namespace

QarvRunChildProcesses::Registration& QarvRunChildProcesses::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The entry this registration held is released before it takes the other's key. A self-move
    // leaves it unchanged.
    unregister(key_);
    key_ = other.key_;
    other.key_ = 0;
  }
  return *this;
}

QarvRunChildProcesses::Registration::~Registration() { unregister(key_); }

QarvRunChildProcesses::Registration QarvRunChildProcesses::add(const ChildProcess& child) {
  // F_DUPFD_CLOEXEC keeps the registry's copy from being inherited by children started later.
  int pidfd = fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
  if (pidfd < 0)
    throw std::system_error(errno, std::generic_category(),
                            "cannot keep track of child process " + std::to_string(child.pid()));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The key is taken under the lock, so concurrent adds get distinct keys.
  std::uint64_t key = r.nextKey++;
  r.pidfds.emplace(key, pidfd);
  return Registration(key);
}

void QarvRunChildProcesses::terminateAll() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The result is ignored, so a child that has already exited is passed over. The lock is held
  // throughout, so no entry can be closed mid-loop.
  for (const auto& [key, pidfd] : r.pidfds) syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
}
