#pragma once
// The scheduler's launches through the daemon's script engine.
// Daemon main thread. Nothing here throws.

#include "QarvDaemonScriptEngine.h"
#include "QarvScheduledRunLauncher.h"

class QarvDaemonScriptEngineLauncher : public QarvScheduledRunLauncher {
 public:
  explicit QarvDaemonScriptEngineLauncher(QarvDaemonScriptEngine& engine) : engine_(engine) {}

  bool canLaunchANewScript() override { return engine_.canLaunchANewScript(); }
  std::optional<std::string> runningScriptPath() override { return engine_.runningScriptPath(); }
  bool launchScheduledScript(const std::string& path) override {
    return engine_.launchScript(path, false, QarvDaemonScriptEngine::kReasonScheduled);
  }

 private:
  QarvDaemonScriptEngine& engine_;
};
