#pragma once
// Where the daemon asks the computer to wake up for the next scheduled run. One back-end per
// install, chosen by the daemon setting STOVANE_WAKEUP:
//
//   "rtc"          the real-time clock's alarm, /sys/class/rtc/rtc0/wakealarm (system mode default)
//   "none"         no wake-up (user mode default: only root may set the clock's alarm)
//   "file:PATH"    writes the wake-up date into PATH (tests and demos)
//
// Back-ends are called on the daemon's main thread. set() and cancel() throw std::system_error
// naming the file when the kernel refuses; fromSetting() throws std::invalid_argument for an
// unknown setting.

#include <memory>
#include <string>

#include "Paths.h"
#include "PlistValue.h"

class QarvDaemonWakeUp {
 public:
  virtual ~QarvDaemonWakeUp() = default;

  // Arms the wake-up at `date`, replacing any earlier one.
  virtual void set(PlistDate date) = 0;
  // Removes the wake-up this back-end armed, if any.
  virtual void cancel() = 0;
  // For log lines: "rtc /sys/class/rtc/rtc0/wakealarm".
  virtual std::string describe() const = 0;

  // The back-end the setting names; `setting` empty means the mode's default.
  static std::unique_ptr<QarvDaemonWakeUp> fromSetting(const std::string& setting, Paths::Mode mode);
  // The back-end of this process's environment (STOVANE_WAKEUP).
  static std::unique_ptr<QarvDaemonWakeUp> fromEnvironment(Paths::Mode mode);
};
