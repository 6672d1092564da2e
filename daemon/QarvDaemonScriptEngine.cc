#include "QarvDaemonScriptEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AtomicFile.h"
#include "PlistCodec.h"
#include "QarvAlertManager.h"
#include "QarvDaemonEnvironment.h"
#include "QarvDaemonLogsManager.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvDaemonRunRecords.h"
#include "QarvDistributedNotificationNames.h"
#include "QarvError.h"
#include "QarvProgramLocator.h"
#include "QarvScheduledRunWait.h"
#include "QarvScript.h"
#include "QarvScriptArchive.h"
#include "QarvScriptPathArgument.h"
#include "QarvUserAgentSocket.h"
#include "SystemLog.h"

namespace {

constexpr std::size_t kCrashLogBytes = 64 * 1024;

// The script file at `path` and its owner, the user the run is for; nothing when it is not a
// regular file (logged).
std::optional<QarvDaemonPreferencesManager::RegisteredScript> ownedScriptAt(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    SystemLog::write("cannot launch " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    SystemLog::write("cannot launch " + path + ": not a plain file");
    return std::nullopt;
  }
  return QarvDaemonPreferencesManager::RegisteredScript{st.st_uid, path};
}

// A user may act only on scripts that user owns; root on all.
bool senderMay(const PeerCredentials& sender, const QarvDaemonPreferencesManager::RegisteredScript& script,
               const std::string& what) {
  if (sender.uid == 0 || sender.uid == script.owner) return true;
  SystemLog::write(what + " refused for uid " + std::to_string(sender.uid) + ": " + script.path + " belongs to uid " +
                   std::to_string(script.owner));
  return false;
}

// The script in the file at `path`, read once, and the bytes it was read from; null when the file
// holds no script (logged).
std::unique_ptr<QarvScript> loadScript(const std::string& path, std::string* content) {
  try {
    *content = AtomicFile::read(path, PlistCodec::kMaxBytes);
    std::unique_ptr<QarvScript> script = QarvScriptArchive::decode(PlistCodec::decode(*content));
    script->setScriptFilePath(path);
    return script;
  } catch (const std::exception& e) {
    SystemLog::write("cannot launch " + path + ": " + e.what());
    return nullptr;
  }
}

// Where the engine of a run confirmed as root finds the script as the daemon checked it: in the
// daemon's private state folder, owned by root. One run at a time, so one name.
std::string checkedCopyPath() {
  return QarvDaemonEnvironment::current().paths().stateFolder() + "/checked-run.stovane";
}

std::int64_t postActionOf(const QarvScript& script) {
  const QarvPostExecutionOptions* options = script.postExecutionOptions();
  return options ? options->postAction : QarvPostExecutionOptions::kNoAction;
}

// The end of the engine's standard error, where a crashing engine leaves its last words.
std::string crashLogs(const std::string& errorFile) {
  try {
    std::string text = AtomicFile::read(errorFile, 64 * 1024 * 1024);
    if (text.size() > kCrashLogBytes) text.erase(0, text.size() - kCrashLogBytes);
    return text.empty() ? text : "---------------------------\n" + text;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

QarvDaemonScriptEngine& QarvDaemonScriptEngine::sharedInstance() {
  static QarvDaemonScriptEngine* instance = new QarvDaemonScriptEngine();
  return *instance;
}

QarvDaemonScriptEngine::QarvDaemonScriptEngine() { registerHandlers(); }

const std::optional<std::string> QarvDaemonScriptEngine::runningScriptPath() const {
  if (!running_) return std::nullopt;
  return running_->script.path;
}

void QarvDaemonScriptEngine::registerHandlers() {
  registerLaunchHandlers();
  registerControlHandlers();
  registerPowerHandlers();
}

void QarvDaemonScriptEngine::registerLaunchHandlers() {
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  if (!port) return;
  auto launcher = [this](bool preview, int reason) {
    return [this, preview, reason](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
      return launchFromMessage(argument, sender, preview, reason);
    };
  };
  port->setObserver(kQarvMsgLaunchScript, launcher(false, kReasonInterface));
  port->setObserver(kQarvMsgLaunchScriptWithoutTaskManager, launcher(false, kReasonUser));
  port->setObserver(kQarvMsgLaunchPreview, launcher(true, kReasonUser));
  port->setObserver(kQarvMsgLaunchScriptAfterCurrent,
                    [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
                      return queueFromMessage(argument, sender);
                    });
  port->setObserver(kQarvMsgConfirmLaunchScriptAsRoot,
                    [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
                      return confirmFromMessage(argument, sender);
                    });
  port->setObserver(
      kQarvMsgLaunchRestoreServer,
      [this](const std::optional<PlistValue>&, const PeerCredentials& sender) { return restoreFromMessage(sender); });
}

void QarvDaemonScriptEngine::registerControlHandlers() {
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  if (!port) return;
  port->setObserver(kQarvMsgCanRunScript, [this](const std::optional<PlistValue>&, const PeerCredentials&) {
    return std::optional<PlistValue>(canLaunchANewScript());
  });
  port->setObserver(kQarvMsgCancelLastScript, [this](const std::optional<PlistValue>&, const PeerCredentials& sender) {
    return cancelFromMessage(sender);
  });
  port->setObserver(
      kQarvMsgKillCurrentScript,
      [this](const std::optional<PlistValue>&, const PeerCredentials& sender) -> std::optional<PlistValue> {
        if (running_ && senderMay(sender, running_->script, "kill")) killCurrentScript();
        return std::nullopt;
      });
}

void QarvDaemonScriptEngine::registerPowerHandlers() {
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  if (!port) return;
  RunLoop& loop = QarvDaemonEnvironment::current().runLoop();
  std::unique_ptr<QarvDaemonPower> backEnd;
  try {
    backEnd = QarvDaemonPower::fromEnvironment(loop);
  } catch (const std::exception& e) {
    SystemLog::write(std::string("after-run sleep and shut down are off: ") + e.what());
    return;
  }
  auto currentRun = [this]() -> std::optional<QarvDaemonPowerActions::CurrentRun> {
    if (!child_ || !running_) return std::nullopt;
    return QarvDaemonPowerActions::CurrentRun{child_->pid(), running_->postAction, running_->script.path};
  };
  powerActions_ = std::make_unique<QarvDaemonPowerActions>(
      loop, std::move(backEnd), QarvDaemonEnvironment::timerDelay(QarvDaemonPowerActions::kDelay),
      QarvDaemonEnvironment::timerDelay(QarvDaemonPowerActions::kRetry), currentRun);
  powerActions_->registerWith(*port);
}

std::optional<PlistValue> QarvDaemonScriptEngine::launchFromMessage(const std::optional<PlistValue>& argument,
                                                                    const PeerCredentials& sender, bool preview,
                                                                    int reason) {
  auto path = QarvScriptPathArgument::read(argument);
  if (!path) {
    SystemLog::write("launch refused: the request names no script file");
    return PlistValue(false);
  }
  auto owned = ownedScriptAt(*path);
  if (!owned || !senderMay(sender, *owned, "launch")) return PlistValue(false);
  return PlistValue(launchScript(*path, preview, reason, QarvUserAgentSocket::fromRequest(argument)));
}

bool QarvDaemonScriptEngine::launchScript(const std::string& path, bool preview, int reason,
                                          std::optional<std::string> agentSocket) {
  auto owned = ownedScriptAt(path);
  if (!owned) return false;
  std::string content;
  std::unique_ptr<QarvScript> script = loadScript(path, &content);
  if (!script) return false;
  return admit(
      Launch{*owned, preview, reason, postActionOf(*script), std::move(content), false, std::move(agentSocket)},
      *script);
}

bool QarvDaemonScriptEngine::admit(const Launch& launch, const QarvScript& script) {
  if (!canLaunchANewScript()) {
    if (launch.reason != kReasonScheduled)
      reportToUser(launch.script.owner, QarvError::errorWithNumber(QarvMessageEngineBusy));
    SystemLog::write("Can not launch a new script now");
    return false;
  }
  if (waitsForOwner(launch, script)) return false;
  if (holdForAdministrator(launch, script)) return true;
  return launchScriptNow(launch);
}

bool QarvDaemonScriptEngine::waitsForOwner(const Launch& launch, const QarvScript& script) {
  if (launch.reason == kReasonUser) return false;
  std::optional<std::string> why = QarvScheduledRunWait::reason(script, launch.script.owner, geteuid());
  if (!why) {
    loggedWaits_.erase(launch.script.path);
    return false;
  }
  // Logged when the wait begins or its reason changes, not at every date it misses.
  std::string& logged = loggedWaits_[launch.script.path];
  if (logged != *why) SystemLog::write("the run of " + launch.script.path + " does not start: it " + *why);
  logged = *why;
  return true;
}

bool QarvDaemonScriptEngine::holdForAdministrator(const Launch& launch, const QarvScript& script) {
  // Root's own scripts have administrator rights by their owner. Standing permissions for other
  // users' scripts are the security manager's, which grants none yet.
  if (!script.runAsRoot() || launch.script.owner == 0) return false;
  auto* records = QarvDaemonManager::sharedInstance<QarvDaemonRunRecords>();
  if (held_ && held_->script != launch.script && records) records->heldCancelled(held_->script.path);
  held_ = launch;
  if (records) records->held(launch.script.path, launch.script.owner, launch.preview);
  PlistDict info{
      {"ScriptURL", script.scriptFileURL()}, {"ReasonsOfLaunching", launch.reason}, {"Preview", launch.preview}};
  reportToUser(launch.script.owner, QarvError::errorWithNumber(QarvMessageAuthorisationRequest, info));
  SystemLog::write("the run of " + launch.script.path + " needs administrator rights; it waits for confirmation");
  return true;
}

bool QarvDaemonScriptEngine::launchScriptNow(const Launch& launch) {
  auto& environment = QarvDaemonEnvironment::current();
  ChildProcess::Options options;
  try {
    options.argv = {QarvProgramLocator::find("StovaneEngine"), "-l", launch.script.path};
  } catch (const std::exception& e) {
    SystemLog::write(std::string("cannot launch ") + launch.script.path + ": " + e.what());
    return false;
  }
  if (launch.rootConfirmed) {
    try {
      AtomicFile::write(checkedCopyPath(), launch.content, 0600);
    } catch (const std::exception& e) {
      SystemLog::write(std::string("cannot launch ") + launch.script.path + ": " + e.what());
      return false;
    }
    options.argv.insert(options.argv.end(), {"-a", checkedCopyPath()});
  }
  if (launch.preview) options.argv.insert(options.argv.end(), {"-s", "1"});
  options.argv.insert(options.argv.end(), {"-t", std::to_string(launch.reason)});
  options.environment = engineEnvironment(&launch);
  // The engine's output goes to the daemon's private log folder, never to fixed names in /tmp.
  const std::string logFolder = environment.paths().logFolder();
  options.out = ChildProcess::Stream::file(logFolder + "/StovaneEngine.out");
  options.err = ChildProcess::Stream::file(logFolder + "/StovaneEngine.err");
  if (launch.reason == kReasonInterface) {
    try {
      environment.notifications().post(kQarvAskUserInterfaceToSaveScriptsNotificationName);
    } catch (const std::exception& e) {
      SystemLog::write(std::string("cannot ask the interface to save its scripts: ") + e.what());
    }
  }
  try {
    child_.emplace(ChildProcess::start(options));
  } catch (const std::exception& e) {
    SystemLog::write(std::string("cannot start the engine: ") + e.what());
    if (launch.rootConfirmed) unlink(checkedCopyPath().c_str());
    return false;
  }
  running_ = launch;
  killRequested_ = false;
  if (held_ && held_->script == launch.script) held_.reset();
  if (auto* records = QarvDaemonManager::sharedInstance<QarvDaemonRunRecords>())
    records->started(launch.script.path, launch.script.owner, launch.preview);
  if (auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>())
    port->trustEngineProcess(child_->pid());
  environment.runLoop().addChildExit(child_->pid(), [this](const RunLoop::ChildExit& exit) { childEnded(exit); });
  return true;
}

std::optional<PlistValue> QarvDaemonScriptEngine::queueFromMessage(const std::optional<PlistValue>& argument,
                                                                   const PeerCredentials& sender) {
  auto path = QarvScriptPathArgument::read(argument);
  auto owned = path ? ownedScriptAt(*path) : std::nullopt;
  if (!owned || !senderMay(sender, *owned, "queued launch")) return std::nullopt;
  // The queued run takes the reason and preview flag of the run in progress.
  Launch launch;
  launch.script = *owned;
  launch.preview = running_ ? running_->preview : false;
  launch.reason = running_ ? running_->reason : kReasonUser;
  QarvDaemonEnvironment::current().runLoop().addTimer(QarvDaemonEnvironment::timerDelay(kRetryDelay),
                                                      [this, launch] { tryQueuedLaunch(launch); });
  return std::nullopt;
}

void QarvDaemonScriptEngine::tryQueuedLaunch(const Launch& launch) {
  if (!canLaunchANewScript()) {
    QarvDaemonEnvironment::current().runLoop().addTimer(QarvDaemonEnvironment::timerDelay(kRetryDelay),
                                                        [this, launch] { tryQueuedLaunch(launch); });
    return;
  }
  // Queued runs meet the same administrator check as direct ones.
  Launch loaded = launch;
  std::unique_ptr<QarvScript> script = loadScript(launch.script.path, &loaded.content);
  if (!script) return;
  loaded.postAction = postActionOf(*script);
  if (holdForAdministrator(loaded, *script)) return;
  launchScriptNow(loaded);
}

std::optional<PlistValue> QarvDaemonScriptEngine::confirmFromMessage(const std::optional<PlistValue>& argument,
                                                                     const PeerCredentials& sender) {
  // The run confirmed is the one the daemon holds; the script the message describes only has to
  // name the same file. Until authorisation tickets exist, only root may confirm.
  if (!held_ || sender.uid != 0 || !canLaunchANewScript()) {
    SystemLog::write("administrator confirmation from uid " + std::to_string(sender.uid) + " refused");
    return PlistValue(false);
  }
  const PlistValue* error = argument ? argument->find("QarvError") : nullptr;
  const PlistValue* info = error ? error->find("userInfo") : nullptr;
  const PlistValue* url = info ? info->find("ScriptURL") : nullptr;
  if (!url || QarvScriptPathArgument::read(*url) != held_->script.path) {
    SystemLog::write("administrator confirmation refused: it names another script than the one waiting");
    return PlistValue(false);
  }
  Launch launch = *held_;
  launch.rootConfirmed = true;
  held_.reset();
  return PlistValue(launchScriptNow(launch));
}

std::optional<PlistValue> QarvDaemonScriptEngine::cancelFromMessage(const PeerCredentials& sender) {
  // Cancelling forgets the held request only; a run in progress is not touched.
  if (held_ && senderMay(sender, held_->script, "cancel")) {
    if (auto* records = QarvDaemonManager::sharedInstance<QarvDaemonRunRecords>())
      records->heldCancelled(held_->script.path);
    held_.reset();
  }
  return PlistValue(0);
}

std::optional<PlistValue> QarvDaemonScriptEngine::restoreFromMessage(const PeerCredentials& sender) {
  // A daemon of one user (user mode) serves that user only; the system daemon serves everyone,
  // each with a server of that user's own.
  if (geteuid() != 0 && sender.uid != geteuid()) {
    SystemLog::write("restore server refused for uid " + std::to_string(sender.uid) + ": this daemon serves uid " +
                     std::to_string(geteuid()) + " only");
    return std::nullopt;
  }
  try {
    return PlistValue(restoreServers_.serverFor(sender.uid, engineEnvironment()));
  } catch (const std::exception& e) {
    SystemLog::write("cannot start the restore server for uid " + std::to_string(sender.uid) + ": " + e.what());
    return std::nullopt;
  }
}

std::vector<std::string> QarvDaemonScriptEngine::engineEnvironment(const Launch* launch) const {
  // The engine gets the settings that place and pace this install, and nothing else of ours.
  std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const char* name :
       {"STOVANE_ROOT", "STOVANE_MODE", "STOVANE_FSTAB", "STOVANE_LOG_FILE", "STOVANE_TIME_SCALE", "STOVANE_LIBEXEC", "STOVANE_DATA_DIR",
        "STOVANE_CONSOLE_USER_FILE", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "HOME", "TZ", "LANG"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  if (!std::getenv("STOVANE_MODE"))
    environment.push_back(std::string("STOVANE_MODE=") +
                          (QarvDaemonEnvironment::current().paths().mode() == Paths::Mode::System ? "system" : "user"));
  // Checked now, as the engine starts: the socket may have gone or changed hands since the request.
  if (launch && launch->agentSocket)
    if (auto socket = QarvUserAgentSocket::usableBy(*launch->agentSocket, launch->script.owner))
      environment.push_back("SSH_AUTH_SOCK=" + *socket);
  return environment;
}

void QarvDaemonScriptEngine::childEnded(const RunLoop::ChildExit& exit) {
  if (auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>())
    port->forgetEngineProcess(exit.pid);
  if (killTimer_) QarvDaemonEnvironment::current().runLoop().remove(killTimer_);
  killTimer_ = 0;
  const Launch ended = *running_;
  if (ended.rootConfirmed) unlink(checkedCopyPath().c_str());
  removeEngineSocket();
  // A killed run is no crash; any other unclean end is. Every run leaves results, so that an end
  // without them is never taken for a success; only a preview may end without (stopped at its
  // table of actions, it has no run log), and its clients learn the end from the engine itself.
  auto* records = QarvDaemonManager::sharedInstance<QarvDaemonRunRecords>();
  const bool resultsCame = records && records->hasResults(ended.script.path);
  if (killRequested_) {
    if (!resultsCame) reportKill(ended);
  } else if (exit.exitCode != 0 || exit.signal > 0 || (!resultsCame && !ended.preview)) {
    reportCrash(ended, exit);
  }
  if (auto* logs = QarvDaemonManager::sharedInstance<QarvDaemonLogsManager>()) logs->engineEnded();
  if (records) records->engineExited(ended.script.path);
  child_.reset();
  running_.reset();
  killRequested_ = false;
  try {
    QarvDaemonEnvironment::current().notifications().post(kQarvScriptStoppedDistributedNotificationName);
  } catch (const std::exception& e) {
    SystemLog::write(std::string("cannot announce the end of the run: ") + e.what());
  }
  if (auto* preferences = QarvDaemonManager::sharedInstance<QarvDaemonPreferencesManager>())
    preferences->notifyChange();
}

void QarvDaemonScriptEngine::reportCrash(const Launch& launch, const RunLoop::ChildExit& exit) {
  PlistDict info;
  std::string how;
  if (exit.signal > 0) {
    info["signal"] = exit.signal;
    how = "signal " + std::to_string(exit.signal);
  } else {
    info["status"] = exit.exitCode;
    how = "status " + std::to_string(exit.exitCode);
  }
  if (exit.signal <= 0 && exit.exitCode == 0) how += " without sending the run's results";
  SystemLog::write("the engine run of " + launch.script.path + " crashed (error 2): ended by " + how);
  const std::string errorFile = QarvDaemonEnvironment::current().paths().logFolder() + "/StovaneEngine.err";
  PlistDict results{{"Error", QarvError::errorWithNumber(QarvErrorEngineCrashed, info).toPlist()},
                    {"crashLogs", crashLogs(errorFile)}};
  if (auto* logs = QarvDaemonManager::sharedInstance<QarvDaemonLogsManager>())
    logs->finishRun(launch.script, launch.preview, std::move(results));
}

void QarvDaemonScriptEngine::reportKill(const Launch& launch) {
  SystemLog::write("the engine run of " + launch.script.path + " was killed (error 5000)");
  PlistDict results{{"Error", QarvError::errorWithNumber(QarvErrorStoppedByUser, {{"killed", true}}).toPlist()}};
  if (auto* logs = QarvDaemonManager::sharedInstance<QarvDaemonLogsManager>())
    logs->finishRun(launch.script, launch.preview, std::move(results));
}

// The engine's port socket outlives an engine that could not remove it (one that gave up root in
// a root-owned folder, or one that was killed); a later client must find no port rather than a
// dead one it may not even open. Only one engine runs at a time, so the name is this run's.
void QarvDaemonScriptEngine::removeEngineSocket() const {
  const std::string socket = QarvDaemonEnvironment::current().paths().engineSocket();
  struct stat st {};
  if (lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && unlink(socket.c_str()) != 0)
    SystemLog::write("cannot remove the engine's port " + socket + ": " + std::strerror(errno));
}

void QarvDaemonScriptEngine::killCurrentScript() {
  if (!child_ || killRequested_) return;
  killRequested_ = true;
  child_->terminate();
  // An engine that ignores the request is ended for good; the run is over when the child is.
  killTimer_ =
      QarvDaemonEnvironment::current().runLoop().addTimer(QarvDaemonEnvironment::timerDelay(kKillGrace), [this] {
        killTimer_ = 0;
        if (child_) child_->kill();
      });
}

void QarvDaemonScriptEngine::reportToUser(uid_t uid, const QarvError& error) {
  if (auto* alerts = QarvDaemonManager::sharedInstance<QarvAlertManager>()) alerts->displayError(error, uid);
}
