/*
 * Adapts the daemon's preferences manager for the scheduler. Scripts are reloaded from their
 * registered files on each call, the users' preferences and wake-up entry are read from the
 * manager's dictionary, and a wake-up change rewrites that dictionary and saves it to disk.
 */
#include "QarvDaemonSchedulerPreferences.h"

#include "SystemLog.h"

namespace {
constexpr const char* kWakeUpKey = "autoWakupPrefs";
}

// A registered file that fails to load is logged with its reason and skipped, so the result can be
// shorter than the registered list.
std::vector<std::unique_ptr<QarvScript>> QarvDaemonSchedulerPreferences::allScripts() {
  std::vector<std::unique_ptr<QarvScript>> scripts;
  for (const auto& registered : manager_.allScripts()) {
    std::string why;
    std::unique_ptr<QarvScript> script = QarvScript::scriptWithURL(registered.path, &why);
    if (!script) {
      SystemLog::write("registered script " + registered.path + " is left out: " + why);
      continue;
    }
    scripts.push_back(std::move(script));
  }
  return scripts;
}

PlistDict QarvDaemonSchedulerPreferences::allUserPrefs() {
  auto users = manager_.preferences().find(QarvDaemonPreferencesManager::kUsersKey);
  // A missing users entry and one that is not a dictionary both give an empty dictionary.
  if (users == manager_.preferences().end() || !users->second.isDict()) return {};
  return users->second.dict();
}

std::optional<PlistValue> QarvDaemonSchedulerPreferences::wakeUpPrefs() {
  auto found = manager_.preferences().find(kWakeUpKey);
  if (found == manager_.preferences().end()) return std::nullopt;
  return found->second;
}

void QarvDaemonSchedulerPreferences::setWakeUpPrefs(std::optional<PlistValue> prefs) {
  // Edits a copy so that setting or erasing the key reaches the manager in one replacement, which
  // is then written to disk.
  PlistDict preferences = manager_.preferences();
  if (prefs)
    preferences[kWakeUpKey] = std::move(*prefs);
  else
    preferences.erase(kWakeUpKey);
  manager_.setPreferences(std::move(preferences));
  manager_.writeToDisk();
}

void QarvDaemonSchedulerPreferences::observeChanges(std::function<void()> changed) {
  manager_.addObserver(std::move(changed));
}
