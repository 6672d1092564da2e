#pragma once
// The daemon's scheduler as a manager: puts together the scheduler with the preferences manager,
// the script engine, the wake-up back-end of this install (QarvDaemonWakeUp) and the calendar
// update, starts it, and answers its messages:
//
//   4104  isScheduled            script file URL or path -> flag: a timer is armed for it
//   4105  nextScheduledScripts   -> array of {"NextExecution": date, "URL": string}, earliest first
//         (both answer a user about the scripts that user owns only; root about all)
//   4127  confirmLaunchScheduledScript  script file URL -> starts that scheduled run now; only the
//                                owner of the script file (or root) may ask
//
// Owns the scheduler and its parts for the life of the process. Daemon main thread. initManager()
// fails (logged) when the preferences manager or the wake-up setting is unusable.

#include <memory>
#include <optional>
#include <string>

#include "PeerCredentials.h"
#include "QarvDaemonCalendarUpdater.h"
#include "QarvDaemonManager.h"
#include "QarvDaemonScheduler.h"
#include "QarvDaemonSchedulerPreferences.h"
#include "QarvDaemonScriptEngineLauncher.h"
#include "QarvDaemonWakeUpSchedule.h"

class QarvScheduledScriptsManager : public QarvDaemonManager {
 public:
  QarvDaemonScheduler& scheduler() { return *scheduler_; }

 private:
  friend class QarvDaemonManager;
  QarvScheduledScriptsManager() = default;
  bool initManager() override;
  void registerMessages();
  std::optional<PlistValue> confirmFromMessage(const std::optional<PlistValue>& argument,
                                               const PeerCredentials& sender);

  std::unique_ptr<QarvDaemonSchedulerPreferences> preferences_;
  std::unique_ptr<QarvDaemonScriptEngineLauncher> launcher_;
  std::unique_ptr<QarvDaemonWakeUpSchedule> wakeUp_;
  std::unique_ptr<QarvDaemonCalendarUpdater> calendar_;
  std::unique_ptr<QarvDaemonScheduler> scheduler_;
};
