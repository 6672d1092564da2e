#pragma once
// What the scheduler needs of the daemon's preferences: the registered scripts, the master switch
// for automatic runs, the users' preferences and the stored wake-up entry ("autoWakupPrefs").
// The daemon's preferences manager stands behind it; tests give their own.
// Main thread of the daemon, except allScripts() and allUserPrefs(), which hand out copies.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PlistValue.h"
#include "QarvScript.h"

class QarvSchedulerPreferences {
 public:
  virtual ~QarvSchedulerPreferences() = default;

  // Fresh objects of every registered script.
  virtual std::vector<std::unique_ptr<QarvScript>> allScripts() = 0;
  // The master switch: false means no automatic run at all.
  virtual bool lumbrelEnabled() = 0;
  // The "users" dictionary: decimal user id -> that user's preferences.
  virtual PlistDict allUserPrefs() = 0;
  // The stored "autoWakupPrefs" dictionary, or nothing.
  virtual std::optional<PlistValue> wakeUpPrefs() = 0;
  // Stores (or, with nothing, removes) "autoWakupPrefs", saves at once and announces the change.
  virtual void setWakeUpPrefs(std::optional<PlistValue> prefs) = 0;
  // Calls `changed` on the main thread after each announced change of the preferences.
  virtual void observeChanges(std::function<void()> changed) = 0;
};
