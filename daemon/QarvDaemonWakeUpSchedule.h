#pragma once
// Keeps the computer's wake-up in step with the earliest scheduled script that wants it. The
// date armed is remembered in the preferences ("autoWakupPrefs" -> "nextDate"), so a restarted
// daemon does not arm the same date twice.
//
// Older preferences may also hold a "cancelcommand" (a command line meant to undo the wake-up).
// Whoever can change the preferences could put any command there, so it is never run: the
// back-end cancels its own wake-up, and the stored command is logged and dropped.
//
// Owns the back-end. Daemon main thread. Back-end failures are logged, never thrown.

#include <memory>
#include <optional>

#include "QarvDaemonWakeUp.h"
#include "QarvSchedulerPreferences.h"

class QarvDaemonWakeUpSchedule {
 public:
  QarvDaemonWakeUpSchedule(QarvSchedulerPreferences& preferences, std::unique_ptr<QarvDaemonWakeUp> backEnd);

  // Arms `date`, or with nothing removes the wake-up; nothing happens when `date` is the one
  // already armed (or when there is none either way).
  void setNextWakeupIfNeeded(std::optional<PlistDate> date);

 private:
  QarvSchedulerPreferences& preferences_;
  std::unique_ptr<QarvDaemonWakeUp> backEnd_;
};
