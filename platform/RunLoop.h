#pragma once
// An event loop on epoll: cross-thread posts (eventfd), monotonic and wall-clock timers (timerfd),
// file-descriptor sources, signals (signalfd) and child exits (pidfd).
//
// Threads: post() and stop() may be called from any thread. Everything else, and every callback,
// runs on the thread that runs the loop (the one calling run(), runOnce() or runUntil()).
// Sources live until removed by their id or until the loop is destroyed; a callback may remove
// any source, including its own. Adding a source throws std::system_error when the kernel refuses.

#include <sys/signalfd.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class RunLoop {
 public:
  using SourceId = std::uint64_t;
  using Callback = std::function<void()>;

  // What an fd source waits for and what it reports (bit mask).
  enum IoEvents : unsigned { kReadable = 1, kWritable = 2, kHangUp = 4, kError = 8 };

  // How a watched child ended: exitCode >= 0 when it exited, signal > 0 when a signal ended it.
  // Both stay at their defaults when the child had already been reaped elsewhere.
  struct ChildExit {
    pid_t pid = 0;
    int exitCode = -1;
    int signal = 0;
    bool coreDumped = false;
  };

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Queues fn to run on the loop's thread, in posting order. Any thread.
  void post(Callback fn);

  // Monotonic timers: fire once after `delay`, or first after `delay` and then every `interval`.
  SourceId addTimer(std::chrono::milliseconds delay, Callback fired);
  SourceId addRepeatingTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval, Callback fired);

  // A one-shot timer on the wall clock, for calendar dates. When the system clock is set, the
  // timer stays armed for the same date (firing at once if that date is now past) and
  // `clockChanged` is called so the owner can recompute its dates.
  SourceId addWallClockTimer(std::chrono::system_clock::time_point when, Callback fired, Callback clockChanged);

  // Watches an fd the caller owns (and closes only after removing the source). `events` is a mask
  // of kReadable / kWritable; the callback receives the mask of what happened.
  SourceId addFd(int fd, unsigned events, std::function<void(unsigned events)> ready);
  void setFdEvents(SourceId id, unsigned events);

  // Blocks `signals` in the calling thread (threads started later inherit the mask, so add signal
  // sources before starting threads) and delivers them on the loop. They stay blocked after removal.
  SourceId addSignals(const std::vector<int>& signals, std::function<void(const signalfd_siginfo&)> received);

  // Reports when child `pid` ends, and reaps it. Throws std::system_error when no such process exists.
  SourceId addChildExit(pid_t pid, std::function<void(const ChildExit&)> exited);

  // Removes a source; unknown or already removed ids are ignored.
  void remove(SourceId id);

  // Runs until stop(). stop() may be called from any thread, also before run().
  void run();
  void stop();
  // Waits at most `timeout` (negative: no limit) for events and dispatches them; true when any arrived.
  bool runOnce(std::chrono::milliseconds timeout);
  // Runs until `done()` is true or `timeout` passes; returns done().
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  struct Source;

  SourceId addSource(int fd, unsigned epollEvents, bool ownsFd, std::function<void(unsigned)> handler);
  SourceId addTimerFd(int clock, int flags, const struct itimerspec& spec, std::function<void(int fd)> handler);
  void dispatch(SourceId id, unsigned epollEvents);
  void runPosted();

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopRequested_{false};
  SourceId nextId_ = 1;
  std::unordered_map<SourceId, std::shared_ptr<Source>> sources_;

  std::mutex postedMutex_;
  std::vector<Callback> posted_;
};
