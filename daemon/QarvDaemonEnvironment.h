#pragma once
// What every daemon manager shares: the main thread's run loop, the paths of this install and the
// distributed-notification bus. One instance lives in the daemon's entry for the life of the
// process; managers reach it through current(). Main thread only. current() throws
// std::logic_error when no environment is installed.

#include <chrono>
#include <memory>

#include "NotificationCenter.h"
#include "Paths.h"
#include "PlistValue.h"
#include "RunLoop.h"

class QarvDaemonEnvironment {
 public:
  QarvDaemonEnvironment(RunLoop& loop, Paths paths);
  ~QarvDaemonEnvironment();
  QarvDaemonEnvironment(const QarvDaemonEnvironment&) = delete;
  QarvDaemonEnvironment& operator=(const QarvDaemonEnvironment&) = delete;

  static QarvDaemonEnvironment& current();

  RunLoop& runLoop() { return loop_; }
  const Paths& paths() const { return paths_; }
  // The real delay a timer is armed with for a nominal wait (shortened in tests, see Clock).
  static std::chrono::milliseconds timerDelay(std::chrono::milliseconds nominal);
  // The wall clock's date now, as dates are kept in preferences and run logs.
  static PlistDate now();
  // The bus in the runtime folder, made on first use.
  NotificationCenter& notifications();

 private:
  RunLoop& loop_;
  Paths paths_;
  std::unique_ptr<NotificationCenter> notifications_;
};
