#pragma once
// Starts scripts at their scheduled times. For every registered script whose schedule is enabled
// and gives a next date, one wall-clock timer is armed at that date (at once when it is past).
// When it fires the script's next date is moved forward and saved, and the script engine starts
// it with reason "scheduled" (-t 1). A script that cannot start (a run is going, the clock moved,
// its date changed) is looked at again 61 seconds later, with every timer rebuilt; every change of
// the preferences, and so the end of each run, rebuilds them too. Rebuilds also keep the
// computer's wake-up at the earliest date a script wants to be woken for, and hand the schedules
// to the calendar update.
//
// The timers while a run is going: rebuild requests are ignored then (the timers stay as they
// were), and a timer that fires for the script that is running only moves its next date forward.
//
// Owns its timers and the list of upcoming runs; uses, without owning, the loop, the preferences,
// the launcher, the wake-up schedule and the calendar updater, which must outlive it. Daemon main
// thread only. Nothing here throws: failures are logged.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "QarvDaemonCalendarUpdater.h"
#include "QarvDaemonWakeUpSchedule.h"
#include "QarvScheduledRunLauncher.h"
#include "QarvSchedulerPreferences.h"
#include "RunLoop.h"

class QarvDaemonScheduler {
 public:
  // The wait before a deferred rebuild, in nominal time (the shared Clock scales it).
  static constexpr std::chrono::milliseconds kResetDelay{61000};
  // A timer that fires this much or more before the script's date does not start it.
  static constexpr double kEarlyToleranceSeconds = 1.0;

  struct Upcoming {
    PlistDate nextExecution;
    std::string path;
    uid_t owner = 0;  // the owner of the script file
  };

  QarvDaemonScheduler(RunLoop& loop, QarvSchedulerPreferences& preferences, QarvScheduledRunLauncher& launcher,
                      QarvDaemonWakeUpSchedule& wakeUp, QarvDaemonCalendarUpdater& calendar);
  ~QarvDaemonScheduler();
  QarvDaemonScheduler(const QarvDaemonScheduler&) = delete;
  QarvDaemonScheduler& operator=(const QarvDaemonScheduler&) = delete;

  // Observes the preferences (whose change announcement also follows the end of every run) and
  // arms the timers after the deferred wait.
  void start();
  // Rebuilds every timer now, unless a run is going.
  void resetTimers();
  // Drops every timer and rebuilds them kResetDelay from now.
  void waitAndResetTimers();

  // Whether a timer is armed for the script file at `path`.
  bool isScheduled(const std::string& path) const { return timers_.count(path) > 0; }
  // The owner of the script file at `path` when a timer is armed for it.
  std::optional<uid_t> scheduledOwner(const std::string& path) const;
  // The scripts with a timer, earliest first.
  const std::vector<Upcoming>& nextScheduledScripts() const { return upcoming_; }
  // The interface agreed to a scheduled run: move the date forward, save, start.
  void confirmLaunchScheduledScript(const std::string& path);

 private:
  void executeScript(const std::string& path);
  // Moves the script's next date past now and saves it as the file's owner; false when that failed.
  bool advanceAndSave(const QarvScript& script);
  void removeAllTimers();

  RunLoop& loop_;
  QarvSchedulerPreferences& preferences_;
  QarvScheduledRunLauncher& launcher_;
  QarvDaemonWakeUpSchedule& wakeUp_;
  QarvDaemonCalendarUpdater& calendar_;
  std::map<std::string, RunLoop::SourceId> timers_;
  std::vector<Upcoming> upcoming_;
  RunLoop::SourceId deferredReset_ = 0;
};
