/*
 * Event loop over one epoll instance. File descriptors, timerfd timers, signalfd signals and pidfd
 * child exits all become entries in sources_, keyed by an id stored in each epoll event's data.
 * runOnce waits, and dispatch looks up each ready id and calls its handler. The reserved wake id
 * instead runs the callbacks queued by post(), which guards its queue with a mutex and wakes the
 * wait through an eventfd, as stop() does. One-shot sources remove themselves before calling the
 * user's callback, and sources that own their fd close it on remove() and in the destructor.
 */
#include "RunLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

// Held through shared_ptr so that dispatch can keep a source, and the captures of its handler,
// alive while that handler removes it.
struct RunLoop::Source {
  int fd = -1;
  bool ownsFd = false;
  std::function<void(unsigned)> handler;  // receives the epoll event mask
};

namespace {

// Id 0 in the epoll data marks the wake eventfd, so dispatch sends it to runPosted instead of
// looking in sources_.
constexpr RunLoop::SourceId kWakeId = 0;

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

timespec toTimespec(std::chrono::nanoseconds ns) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(ns);
  // The whole seconds and the remaining nanoseconds: for example, 1500 ms gives {1, 500000000}.
  return timespec{static_cast<time_t>(secs.count()), static_cast<long>((ns - secs).count())};
}

// A relative timerfd value of zero disarms the timer, so "now" is armed as one nanosecond.
timespec relativeDelay(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return timespec{0, 1};
  return toTimespec(delay);
}

unsigned toEpoll(unsigned events) {
  unsigned mask = 0;
  if (events & RunLoop::kReadable) mask |= EPOLLIN;
  if (events & RunLoop::kWritable) mask |= EPOLLOUT;
  return mask;
}

unsigned fromEpoll(unsigned mask) {
  unsigned events = 0;
  if (mask & EPOLLIN) events |= RunLoop::kReadable;
  if (mask & EPOLLOUT) events |= RunLoop::kWritable;
  if (mask & EPOLLHUP) events |= RunLoop::kHangUp;
  if (mask & EPOLLERR) events |= RunLoop::kError;
  return events;
}

// Reads a timerfd; returns the expiration count, 0 when there was none, -1 when the wall clock was set.
long readTimer(int fd) {
  std::uint64_t expirations = 0;
  ssize_t n = read(fd, &expirations, sizeof expirations);
  if (n == static_cast<ssize_t>(sizeof expirations)) return static_cast<long>(expirations);
  // With TFD_TIMER_CANCEL_ON_SET, a read fails with ECANCELED when the realtime clock is set.
  if (n < 0 && errno == ECANCELED) return -1;
  // Any other short or failed read, such as EAGAIN on a non-blocking fd, counts as no expiration.
  return 0;
}

}  // namespace

RunLoop::RunLoop() {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) throwErrno("epoll_create1");
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    // errno is saved before close(), which may overwrite it.
    int saved = errno;
    close(epollFd_);
    throw std::system_error(saved, std::generic_category(), "eventfd");
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
    int saved = errno;
    close(wakeFd_);
    close(epollFd_);
    throw std::system_error(saved, std::generic_category(), "epoll_ctl(eventfd)");
  }
}

RunLoop::~RunLoop() {
  // Fds added through addFd are not owned and are left open for their caller.
  for (auto& [id, source] : sources_)
    if (source->ownsFd) close(source->fd);
  close(wakeFd_);
  close(epollFd_);
}

void RunLoop::post(Callback fn) {
  {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(fn));
  }
  // Each write adds to the eventfd counter, so posts made while the loop is busy collapse into a
  // single wake-up.
  std::uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

void RunLoop::stop() {
  // The write wakes an epoll_wait that is blocking, so run() sees the flag on its next check.
  stopRequested_ = true;
  std::uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

RunLoop::SourceId RunLoop::addSource(int fd, unsigned epollEvents, bool ownsFd, std::function<void(unsigned)> handler) {
  // The id is taken before the add, so a failed add still uses up one id.
  SourceId id = nextId_++;
  epoll_event ev{};
  ev.events = epollEvents;
  ev.data.u64 = id;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    int saved = errno;
    // An owned fd is closed even on failure, so the caller gives up the fd in every case.
    if (ownsFd) close(fd);
    throw std::system_error(saved, std::generic_category(), "epoll_ctl(add fd " + std::to_string(fd) + ")");
  }
  auto source = std::make_shared<Source>();
  source->fd = fd;
  source->ownsFd = ownsFd;
  source->handler = std::move(handler);
  sources_.emplace(id, std::move(source));
  return id;
}

void RunLoop::remove(SourceId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second->fd, nullptr);
  if (it->second->ownsFd) close(it->second->fd);
  // Erasing drops only the map's reference: a handler that removes its own source keeps running on
  // the copy held by dispatch.
  sources_.erase(it);
}

RunLoop::SourceId RunLoop::addTimerFd(int clock, int flags, const itimerspec& spec, std::function<void(int)> handler) {
  int fd = timerfd_create(clock, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) throwErrno("timerfd_create");
  if (timerfd_settime(fd, flags, &spec, nullptr) != 0) {
    int saved = errno;
    close(fd);
    throw std::system_error(saved, std::generic_category(), "timerfd_settime");
  }
  // Timer handlers receive the timerfd so that they can read its expiration count.
  return addSource(fd, EPOLLIN, true, [fd, handler = std::move(handler)](unsigned) { handler(fd); });
}

RunLoop::SourceId RunLoop::addTimer(std::chrono::milliseconds delay, Callback fired) {
  itimerspec spec{};
  spec.it_value = relativeDelay(delay);
  // The handler needs its own id to remove itself, but the id exists only after addTimerFd
  // returns. It is shared through a pointer that is filled in before the loop can dispatch the
  // timer.
  auto id = std::make_shared<SourceId>(0);
  *id = addTimerFd(CLOCK_MONOTONIC, 0, spec, [this, id, fired = std::move(fired)](int fd) {
    // No expiration yet: the source stays armed.
    if (readTimer(fd) <= 0) return;
    Callback keep = fired;  // the source and its copy go away with remove()
    remove(*id);
    // Running after remove() lets the callback re-add timers or remove other sources without
    // seeing this one.
    keep();
  });
  return *id;
}

RunLoop::SourceId RunLoop::addRepeatingTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                             Callback fired) {
  // A zero interval would make timerfd treat the timer as one-shot, so it is rejected.
  if (interval.count() <= 0) throw std::invalid_argument("repeating timer needs a positive interval");
  itimerspec spec{};
  spec.it_value = relativeDelay(delay);
  spec.it_interval = toTimespec(interval);
  // Missed expirations (a loop busy for several intervals) fire once, not in a burst.
  return addTimerFd(CLOCK_MONOTONIC, 0, spec, [fired = std::move(fired)](int fd) {
    // readTimer returns the count of missed expirations, but the callback runs only once for it.
    if (readTimer(fd) > 0) fired();
  });
}

RunLoop::SourceId RunLoop::addWallClockTimer(std::chrono::system_clock::time_point when, Callback fired,
                                             Callback clockChanged) {
  itimerspec spec{};
  spec.it_value = toTimespec(when.time_since_epoch());
  // A time at or before the epoch is armed as 1 ns after it. That lies in the past, so the timer
  // fires at once, because an all-zero value would disarm the timer.
  if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value = timespec{0, 1};
  // ABSTIME makes `when` a date, and CANCEL_ON_SET reports a change of the clock as a failed read.
  const int flags = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;
  auto id = std::make_shared<SourceId>(0);
  *id = addTimerFd(CLOCK_REALTIME, flags, spec,
                   [this, id, spec, fired = std::move(fired), clockChanged = std::move(clockChanged)](int fd) {
                     long result = readTimer(fd);
                     if (result < 0) {
                       // The clock was set: keep the same date armed, then tell the owner.
                       timerfd_settime(fd, flags, &spec, nullptr);
                       // The source stays registered, so the owner may keep it or remove it.
                       if (clockChanged) clockChanged();
                       return;
                     }
                     // Spurious readiness with no expiration leaves the timer armed.
                     if (result == 0) return;
                     Callback keep = fired;
                     remove(*id);
                     keep();
                   });
  return *id;
}

RunLoop::SourceId RunLoop::addFd(int fd, unsigned events, std::function<void(unsigned)> ready) {
  // The fd is not owned, and epoll masks are translated both ways, so callers see only the RunLoop
  // event bits.
  return addSource(fd, toEpoll(events), false, [ready = std::move(ready)](unsigned mask) { ready(fromEpoll(mask)); });
}

void RunLoop::setFdEvents(SourceId id, unsigned events) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  epoll_event ev{};
  ev.events = toEpoll(events);
  ev.data.u64 = id;
  // Changing the events of a known id that fails throws; an unknown id is ignored silently.
  if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, it->second->fd, &ev) != 0) throwErrno("epoll_ctl(modify)");
}

RunLoop::SourceId RunLoop::addSignals(const std::vector<int>& signals,
                                      std::function<void(const signalfd_siginfo&)> received) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  // The signals must be blocked, or their default action or handlers would run instead of the
  // signalfd reporting them. This affects only the calling thread's mask.
  int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_sigmask");
  int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throwErrno("signalfd");
  auto id = std::make_shared<SourceId>(0);
  *id = addSource(fd, EPOLLIN, true, [this, id, fd, received = std::move(received)](unsigned) {
    signalfd_siginfo info;
    // Stop reading once a callback removed this source: its fd is closed then.
    while (sources_.count(*id) && read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) received(info);
  });
  return *id;
}

RunLoop::SourceId RunLoop::addChildExit(pid_t pid, std::function<void(const ChildExit&)> exited) {
  // Called through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // pidfd_open fails, for example, for a pid that does not exist or is not a child that can be
  // watched.
  if (fd < 0) throwErrno("pidfd_open(" + std::to_string(pid) + ")");
  auto id = std::make_shared<SourceId>(0);
  *id = addSource(fd, EPOLLIN, true, [this, id, fd, pid, exited = std::move(exited)](unsigned) {
    ChildExit result;
    result.pid = pid;
    siginfo_t info{};
    // WNOHANG keeps the handler from blocking, and si_pid stays 0 while the child is still
    // running.
    if (waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG) == 0) {
      if (info.si_pid == 0) return;  // not ended yet
      if (info.si_code == CLD_EXITED) {
        result.exitCode = info.si_status;
      } else {
        // For a killed or dumped child, si_status holds the signal number instead of an exit code.
        result.signal = info.si_status;
        result.coreDumped = info.si_code == CLD_DUMPED;
      }
    }
    // If waitid fails, the callback still runs once, with only the pid filled in.
    auto keep = exited;
    remove(*id);
    keep(result);
  });
  return *id;
}

void RunLoop::runPosted() {
  std::uint64_t count;
  (void)!read(wakeFd_, &count, sizeof count);
  std::vector<Callback> batch;
  {
    std::lock_guard lock(postedMutex_);
    // Swapping under the lock lets the callbacks run unlocked and post more work, which goes to
    // the next batch.
    batch.swap(posted_);
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    try {
      batch[i]();
    } catch (...) {
      // Keep what was not run yet ahead of later posts, then let the caller of the loop see the error.
      std::lock_guard lock(postedMutex_);
      posted_.insert(posted_.begin(), std::make_move_iterator(batch.begin() + static_cast<long>(i) + 1),
                     std::make_move_iterator(batch.end()));
      std::uint64_t one = 1;
      (void)!write(wakeFd_, &one, sizeof one);
      // Rethrowing leaves runOnce, run or runUntil with the exception, while the rewritten eventfd
      // makes the next wait run the rest.
      throw;
    }
  }
}

void RunLoop::dispatch(SourceId id, unsigned epollEvents) {
  if (id == kWakeId) {
    runPosted();
    return;
  }
  auto it = sources_.find(id);
  if (it == sources_.end()) return;  // removed by an earlier callback of this batch
  // The copy keeps the source alive even if its handler calls remove() on it.
  std::shared_ptr<Source> source = it->second;
  source->handler(epollEvents);
}

bool RunLoop::runOnce(std::chrono::milliseconds timeout) {
  epoll_event events[32];
  // At most 32 events are taken per call, and the rest come in the next call. A timeout of -1
  // blocks without a limit.
  int n = epoll_wait(epollFd_, events, 32, static_cast<int>(timeout.count()));
  if (n < 0) {
    // A signal interrupting the wait counts as no event, not as an error.
    if (errno == EINTR) return false;
    throwErrno("epoll_wait");
  }
  for (int i = 0; i < n; ++i) dispatch(events[i].data.u64, events[i].events);
  return n > 0;
}

void RunLoop::run() {
  while (!stopRequested_) runOnce(std::chrono::milliseconds(-1));
  // The flag is reset so that run() can be called again after a stop.
  stopRequested_ = false;
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, the condition is checked one last time instead of assuming
    // failure.
    if (left.count() <= 0) return done();
    // Each wait lasts at most the time left, so the deadline is kept even when nothing happens.
    runOnce(left);
  }
  return true;
}
