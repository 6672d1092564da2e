#pragma once
// Preferences for the scheduler's tests: the registered scripts are files the test names, the
// other settings plain fields. Test thread only.

#include "QarvSchedulerPreferences.h"

class QarvSchedulerTestPreferences : public QarvSchedulerPreferences {
 public:
  std::vector<std::string> scriptPaths;
  bool enabled = true;
  PlistDict users;
  std::optional<PlistValue> wakeUp;
  int wakeUpWrites = 0;

  std::vector<std::unique_ptr<QarvScript>> allScripts() override {
    std::vector<std::unique_ptr<QarvScript>> scripts;
    for (const auto& path : scriptPaths) scripts.push_back(QarvScript::load(path));
    return scripts;
  }
  bool lumbrelEnabled() override { return enabled; }
  PlistDict allUserPrefs() override { return users; }
  std::optional<PlistValue> wakeUpPrefs() override { return wakeUp; }
  void setWakeUpPrefs(std::optional<PlistValue> prefs) override {
    wakeUp = std::move(prefs);
    ++wakeUpWrites;
  }
  void observeChanges(std::function<void()>) override {}
};
