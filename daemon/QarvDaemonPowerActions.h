#pragma once
// The after-run power requests: 4117 (sleep) and 4118 (shut down), which the engine sends when a
// run ends and its script asks for that action. Neither may be used by just any local user to
// stop the computer: a request is accepted only from root or from the engine child of the run in
// progress (the kernel's pid of the sender equals the tracked child's), and only when that run's
// script asks for the action in its post-execution options as the daemon read them at launch
// (postAction 3 for sleep, 4 for shut down). Anything else is refused and logged.
//
// An accepted request carries the action out `delay` later on the daemon's loop, so the engine
// can end its run first. While after-run work is going on (QarvAfterRunCount: the run's log, its
// calendar event, its report mail) the action waits, looked at again every `retry`, and the wait
// is logged ("Delay sleep computer..." / "Delay shutdown computer...").
//
// Owns the back-end and the pending actions. Main thread only (handlers and timers run there).
// Nothing throws out of a handler or a timer: failures are logged.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "PeerCredentials.h"
#include "QarvDaemonPower.h"
#include "RunLoop.h"

class QarvDaemonMessagePortManager;

class QarvDaemonPowerActions {
 public:
  // The nominal wait between an accepted request and the action, and between two looks while
  // after-run work holds it back.
  static constexpr std::chrono::milliseconds kDelay{3000};
  static constexpr std::chrono::milliseconds kRetry{5000};

  // The run in progress as the daemon knows it.
  struct CurrentRun {
    pid_t enginePid = -1;
    std::int64_t postAction = 0;
    std::string scriptPath;
  };
  using RunQuery = std::function<std::optional<CurrentRun>()>;

  // `delay` and `retry` are the real waits the timers are armed with (kDelay and kRetry through
  // the daemon's clock).
  QarvDaemonPowerActions(RunLoop& loop, std::unique_ptr<QarvDaemonPower> backEnd, std::chrono::milliseconds delay,
                         std::chrono::milliseconds retry, RunQuery currentRun);
  ~QarvDaemonPowerActions();
  QarvDaemonPowerActions(const QarvDaemonPowerActions&) = delete;
  QarvDaemonPowerActions& operator=(const QarvDaemonPowerActions&) = delete;

  // Registers the handlers of 4117 and 4118.
  void registerWith(QarvDaemonMessagePortManager& port);

  // One request; true when accepted and the action is scheduled.
  bool request(QarvDaemonPower::Action action, const PeerCredentials& sender);

 private:
  bool senderMay(QarvDaemonPower::Action action, const PeerCredentials& sender) const;
  // Arms the timer that carries `action` out after `wait`, unless after-run work holds it back.
  void schedule(QarvDaemonPower::Action action, std::chrono::milliseconds wait);
  void carryOutNow(QarvDaemonPower::Action action);

  RunLoop& loop_;
  std::unique_ptr<QarvDaemonPower> backEnd_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds retry_;
  RunQuery currentRun_;
  std::set<RunLoop::SourceId> pending_;
};
