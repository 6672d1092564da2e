#pragma once
// How the daemon puts the computer to sleep or shuts it down after a run. One back-end per
// install, chosen by the daemon setting STOVANE_POWER:
//
//   "systemd"      "systemctl suspend" / "systemctl poweroff" (the default)
//   "none"         logs the action and leaves the computer alone (demos, shared machines)
//   "file:PATH"    appends "sleep" or "shutdown" and a newline to PATH (tests)
//
// Back-ends are called on the daemon's main thread. carryOut() throws std::system_error naming
// the program or file when the action cannot be started; fromSetting() throws
// std::invalid_argument for an unknown setting.

#include <memory>
#include <string>

#include "RunLoop.h"

class QarvDaemonPower {
 public:
  enum class Action { Sleep, Shutdown };

  virtual ~QarvDaemonPower() = default;

  // Starts the action; it may complete after the call returns.
  virtual void carryOut(Action action) = 0;
  // For log lines: "systemd /usr/bin/systemctl".
  virtual std::string describe() const = 0;

  // "sleep" or "shutdown": the action's word in log lines and in the file back-end.
  static const char* nameOf(Action action);

  // The back-end the setting names; `setting` empty means "systemd". `loop` reaps started programs.
  static std::unique_ptr<QarvDaemonPower> fromSetting(const std::string& setting, RunLoop& loop);
  // The back-end of this process's environment (STOVANE_POWER).
  static std::unique_ptr<QarvDaemonPower> fromEnvironment(RunLoop& loop);
};
