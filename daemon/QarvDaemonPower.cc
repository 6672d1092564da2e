/*
 * Chooses the power back-end from a setting string and gives each action its log word. Unknown
 * settings throw instead of falling back.
 */
#include "QarvDaemonPower.h"

#include <cstdlib>
#include <stdexcept>

#include "QarvFilePower.h"
#include "QarvNoPower.h"
#include "QarvSystemdPower.h"

// Any action other than Sleep gives "shutdown".
const char* QarvDaemonPower::nameOf(Action action) { return action == Action::Sleep ? "sleep" : "shutdown"; }

std::unique_ptr<QarvDaemonPower> QarvDaemonPower::fromSetting(const std::string& setting, RunLoop& loop) {
  if (setting.empty() || setting == "systemd") return std::make_unique<QarvSystemdPower>(loop);
  if (setting == "none") return std::make_unique<QarvNoPower>();
  // The path is what follows "file:" and must start with "/" and have one more character:
  // "file:/x" gives "/x", while "file:/" and "file:x" reach the error.
  if (setting.starts_with("file:") && setting.size() > 6 && setting[5] == '/')
    return std::make_unique<QarvFilePower>(setting.substr(5));
  throw std::invalid_argument("STOVANE_POWER \"" + setting +
                              "\": use \"systemd\", \"none\" or \"file:\" followed by an absolute path");
}

std::unique_ptr<QarvDaemonPower> QarvDaemonPower::fromEnvironment(RunLoop& loop) {
  const char* setting = std::getenv("STOVANE_POWER");
  return fromSetting(setting ? setting : "", loop);
}
