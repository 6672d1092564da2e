#pragma once
// The daemon's launcher of engine runs. It admits at most one run at a time, starts StovaneEngine
// with "-l PATH [-s 1] -t REASON" and its output in the daemon's private log folder, trusts that
// child (and only it) on the message port while it lives, gives it the ssh-agent socket of the user's
// request when that socket is the script user's own (QarvUserAgentSocket), learns when it ends (a non-zero exit, a
// signal or an exit without results is a crashed run, error 2; a run it killed without results
// ends as stopped, 5000), removes the engine's port socket then, tells each launch and end to the
// run records (QarvDaemonRunRecords), kills it on request and queues launches until the engine is
// free. It also starts each user's restore server (QarvDaemonRestoreServers), for the user who asks
// only. The run's after-run power requests are served by its QarvDaemonPowerActions.
//
// Whose a run is comes from the owner of the script file, never from the script's contents. A
// user may launch, queue and kill only runs of scripts that user owns; root may do all. A script
// that asks for administrator rights while its file belongs to another user needs a standing
// permission; without one the request is held and reported to the user as error 20002, and only
// root may then confirm it (message 4101) until authorisation tickets exist. The engine of a
// confirmed run gets the script as the daemon read and showed it, in a private copy owned by root
// ("-a COPY"): the user's own file may have been rewritten since, and the engine keeps root only
// for root's files.
//
// Runs that start by themselves (scheduled, on a volume's arrival) wait while their owner is away
// (QarvScheduledRunWait); each script's wait is logged once, when it begins.
//
// Owns the engine child, the held request and the queued launches. Main thread only (message
// handlers, timers and child-exit sources run there). Nothing throws out of a handler: refusals
// are logged and answered false or empty.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "PeerCredentials.h"
#include "PlistValue.h"
#include "QarvError.h"
#include "QarvDaemonPowerActions.h"
#include "QarvDaemonPreferencesManager.h"
#include "QarvDaemonRestoreServers.h"
#include "RunLoop.h"

class QarvScript;

class QarvDaemonScriptEngine {
 public:
  // Launch reasons passed to the engine with -t.
  enum Reason : int { kReasonUser = 0, kReasonScheduled = 1, kReasonVolumeMounted = 2, kReasonInterface = 3 };

  using RegisteredScript = QarvDaemonPreferencesManager::RegisteredScript;

  // A run asked for: the script, its preview flag and launch reason, and what the script asked to
  // happen after the run when the daemon read it (postAction of its post-execution options).
  struct Launch {
    RegisteredScript script;
    bool preview = false;
    int reason = kReasonUser;
    std::int64_t postAction = 0;
    std::string content;         // the script file's bytes as the daemon read them
    bool rootConfirmed = false;  // root confirmed this run as root: the engine gets `content`
    // The ssh-agent socket of the user's request, given to the engine as SSH_AUTH_SOCK when it is
    // still the script user's socket at launch (QarvUserAgentSocket).
    std::optional<std::string> agentSocket;
  };

  static constexpr std::chrono::milliseconds kRetryDelay{3000};
  static constexpr std::chrono::milliseconds kKillGrace{10000};

  static QarvDaemonScriptEngine& sharedInstance();

  bool canLaunchANewScript() const { return !child_.has_value(); }
  // Admission: busy engine, logged-out user, administrator rights; then the launch. True when the
  // run started or is held for administrator confirmation; false when refused (logged).
  bool launchScript(const std::string& path, bool preview, int reason,
                    std::optional<std::string> agentSocket = std::nullopt);
  // Ends the run this daemon started, and only that one; the run ends when the child has exited.
  void killCurrentScript();

  // The run in progress (or being killed), if any.
  const std::optional<Launch>& runningScript() const { return running_; }
  const std::optional<std::string> runningScriptPath() const;
  // The pid of the engine child of the current run, or -1.
  pid_t enginePid() const { return child_ ? child_->pid() : -1; }
  // The restore servers this daemon started.
  const QarvDaemonRestoreServers& restoreServers() const { return restoreServers_; }
  // The request waiting for administrator confirmation, if any.
  const std::optional<Launch>& heldScript() const { return held_; }

 private:
  QarvDaemonScriptEngine();
  void registerHandlers();
  void registerLaunchHandlers();
  void registerControlHandlers();
  void registerPowerHandlers();

  std::optional<PlistValue> launchFromMessage(const std::optional<PlistValue>& argument, const PeerCredentials& sender,
                                              bool preview, int reason);
  std::optional<PlistValue> queueFromMessage(const std::optional<PlistValue>& argument, const PeerCredentials& sender);
  std::optional<PlistValue> confirmFromMessage(const std::optional<PlistValue>& argument,
                                               const PeerCredentials& sender);
  std::optional<PlistValue> cancelFromMessage(const PeerCredentials& sender);
  std::optional<PlistValue> restoreFromMessage(const PeerCredentials& sender);

  bool admit(const Launch& launch, const QarvScript& script);
  // Holds a run that needs administrator rights without standing permission; false when it may go.
  bool holdForAdministrator(const Launch& launch, const QarvScript& script);
  bool launchScriptNow(const Launch& launch);
  void tryQueuedLaunch(const Launch& launch);
  void childEnded(const RunLoop::ChildExit& exit);
  void reportCrash(const Launch& launch, const RunLoop::ChildExit& exit);
  void reportKill(const Launch& launch);
  void removeEngineSocket() const;
  // The engine's environment; with `launch`, that run's own additions (its user's ssh-agent).
  std::vector<std::string> engineEnvironment(const Launch* launch = nullptr) const;
  // Queued for the user's agent (QarvAlertManager).
  void reportToUser(uid_t uid, const QarvError& error);
  // Whether a run that starts by itself must wait for its owner; logs the wait when it begins.
  bool waitsForOwner(const Launch& launch, const QarvScript& script);

  std::optional<ChildProcess> child_;
  std::optional<Launch> running_;
  std::optional<Launch> held_;
  bool killRequested_ = false;
  RunLoop::SourceId killTimer_ = 0;
  QarvDaemonRestoreServers restoreServers_;
  std::unique_ptr<QarvDaemonPowerActions> powerActions_;
  std::map<std::string, std::string> loggedWaits_;  // script path -> the wait last logged for it
};
