/*
 * Turns a setting string into a wake-up back-end. An empty setting stands for the mode's default,
 * and fromEnvironment reads the setting from STOVANE_WAKEUP.
 */
#include "QarvDaemonWakeUp.h"

#include <cstdlib>
#include <stdexcept>

#include "QarvFileWakeUp.h"
#include "QarvNoWakeUp.h"
#include "QarvRtcWakeUp.h"

std::unique_ptr<QarvDaemonWakeUp> QarvDaemonWakeUp::fromSetting(const std::string& setting, Paths::Mode mode) {
  // An empty setting recurses once with "rtc" in system mode or "none" in user mode, so the
  // default is matched like an explicit setting.
  if (setting.empty()) return fromSetting(mode == Paths::Mode::System ? "rtc" : "none", mode);
  if (setting == "rtc") return std::make_unique<QarvRtcWakeUp>();
  if (setting == "none") return std::make_unique<QarvNoWakeUp>();
  // size() > 6 demands at least one character after "file:/", so "file:" and "file:/" are refused;
  // substr(5) keeps the leading slash, e.g. "file:/tmp/w" gives "/tmp/w".
  if (setting.starts_with("file:") && setting.size() > 6 && setting[5] == '/')
    return std::make_unique<QarvFileWakeUp>(setting.substr(5));
  throw std::invalid_argument("STOVANE_WAKEUP \"" + setting +
                              "\": use \"rtc\", \"none\" or \"file:\" followed by an absolute path");
}

std::unique_ptr<QarvDaemonWakeUp> QarvDaemonWakeUp::fromEnvironment(Paths::Mode mode) {
  const char* setting = std::getenv("STOVANE_WAKEUP");
  // An unset variable is passed as empty and so selects the mode's default.
  return fromSetting(setting ? setting : "", mode);
}
