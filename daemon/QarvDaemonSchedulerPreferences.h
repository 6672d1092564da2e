#pragma once
// The scheduler's view of the daemon's preferences manager: registered scripts loaded fresh from
// their files, the master switch, the users' preferences and the stored wake-up entry.
// Daemon main thread (allScripts() also on others). Nothing here throws: a registered file that
// is no script is logged and left out.

#include "QarvDaemonPreferencesManager.h"
#include "QarvSchedulerPreferences.h"

class QarvDaemonSchedulerPreferences : public QarvSchedulerPreferences {
 public:
  explicit QarvDaemonSchedulerPreferences(QarvDaemonPreferencesManager& manager) : manager_(manager) {}

  std::vector<std::unique_ptr<QarvScript>> allScripts() override;
  bool lumbrelEnabled() override { return manager_.lumbrelEnabled(); }
  PlistDict allUserPrefs() override;
  std::optional<PlistValue> wakeUpPrefs() override;
  void setWakeUpPrefs(std::optional<PlistValue> prefs) override;
  void observeChanges(std::function<void()> changed) override;

 private:
  QarvDaemonPreferencesManager& manager_;
};
