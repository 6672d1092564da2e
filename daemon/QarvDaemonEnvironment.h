#pragma once
// What every daemon manager shares: the main thread's run loop and the paths of this install.
// One instance lives in the daemon's entry for the life of the process; managers reach it through
// current(). Main thread only. current() throws std::logic_error when no environment is installed.

#include "Paths.h"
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

 private:
  RunLoop& loop_;
  Paths paths_;
};
