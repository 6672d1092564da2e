#pragma once
// What the scheduler needs of the script engine: whether a run may start, which script runs, and
// a scheduled launch. (The engine announces a change of the preferences when a run ends, which
// makes the scheduler rebuild its timers.) Main thread of the daemon.

#include <optional>
#include <string>

class QarvScheduledRunLauncher {
 public:
  virtual ~QarvScheduledRunLauncher() = default;

  virtual bool canLaunchANewScript() = 0;
  // The script file of the run in progress, or nothing.
  virtual std::optional<std::string> runningScriptPath() = 0;
  // Starts a run of the script with reason "scheduled" (-t 1), not as a preview; false when refused.
  virtual bool launchScheduledScript(const std::string& path) = 0;
};
