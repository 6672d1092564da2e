#pragma once
// The daemon's launcher of engine runs: admits at most one run at a time, starts StovaneEngine
// with the script's path and the launch reason, trusts that child on the message port while it
// lives, learns when it ends (a non-zero exit is a crashed run, error 2) and kills it on request.
//
// Owns the engine child. Main thread only (message handlers and the child-exit source run there).
// Handlers answer the caller; nothing here throws out of a handler on a refused request.

#include <sys/types.h>

#include <optional>
#include <string>

#include "ChildProcess.h"
#include "PeerCredentials.h"
#include "PlistValue.h"
#include "RunLoop.h"

class QarvDaemonScriptEngine {
 public:
  // Launch reasons passed to the engine with -t.
  enum Reason : int { kReasonUser = 0, kReasonScheduled = 1, kReasonVolumeMounted = 2, kReasonInterface = 3 };

  static QarvDaemonScriptEngine& sharedInstance();

  bool canLaunchANewScript() const { return !child_.has_value(); }
  // Starts a run of the script file at `path` unless one is going; false when refused (logged).
  bool launchScript(const std::string& path, bool preview, int reason);
  // Ends the run this daemon started, and only that one.
  void killCurrentScript();
  const std::optional<std::string>& runningScriptPath() const { return runningScript_; }

 private:
  QarvDaemonScriptEngine();
  void registerHandlers();
  std::optional<PlistValue> launchFromMessage(const std::optional<PlistValue>& argument, const PeerCredentials& sender,
                                              bool preview, int reason);
  std::vector<std::string> engineEnvironment() const;
  void childEnded(const RunLoop::ChildExit& exit);

  std::optional<ChildProcess> child_;
  RunLoop::SourceId exitSource_ = 0;
  std::optional<std::string> runningScript_;
};
