#include "QarvDaemonScriptEngine.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "QarvDaemonEnvironment.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvProgramLocator.h"
#include "SystemLog.h"
#include "Url.h"

namespace {

// A launch request names the script by a file URL or a plain absolute path.
std::optional<std::string> scriptPathFrom(const std::optional<PlistValue>& argument) {
  if (!argument || !argument->isString()) return std::nullopt;
  const std::string& text = argument->string();
  if (text.starts_with("/")) return text;
  try {
    Url url = Url::parse(text);
    if (url.isFile()) return url.path();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A user may run only the scripts whose files they own; root may run any.
bool senderMayRun(const std::string& path, const PeerCredentials& sender, std::string& why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    why = std::string("cannot read ") + path + ": " + std::strerror(errno);
    return false;
  }
  if (sender.uid != 0 && st.st_uid != sender.uid) {
    why = path + " belongs to uid " + std::to_string(st.st_uid) + ", not to the sender";
    return false;
  }
  return true;
}

}  // namespace

QarvDaemonScriptEngine& QarvDaemonScriptEngine::sharedInstance() {
  static QarvDaemonScriptEngine* instance = new QarvDaemonScriptEngine();
  return *instance;
}

QarvDaemonScriptEngine::QarvDaemonScriptEngine() { registerHandlers(); }

void QarvDaemonScriptEngine::registerHandlers() {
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
  port->setObserver(kQarvMsgCanRunScript, [this](const std::optional<PlistValue>&, const PeerCredentials&) {
    return std::optional<PlistValue>(canLaunchANewScript());
  });
  port->setObserver(kQarvMsgKillCurrentScript,
                    [this](const std::optional<PlistValue>&, const PeerCredentials& sender) -> std::optional<PlistValue> {
                      std::string why;
                      if (runningScript_ && senderMayRun(*runningScript_, sender, why)) killCurrentScript();
                      return std::nullopt;
                    });
}

std::optional<PlistValue> QarvDaemonScriptEngine::launchFromMessage(const std::optional<PlistValue>& argument,
                                                                     const PeerCredentials& sender, bool preview,
                                                                     int reason) {
  auto path = scriptPathFrom(argument);
  if (!path) {
    SystemLog::write("launch refused: the request names no script file");
    return PlistValue(false);
  }
  std::string why;
  if (!senderMayRun(*path, sender, why)) {
    SystemLog::write("launch refused for uid " + std::to_string(sender.uid) + ": " + why);
    return PlistValue(false);
  }
  return PlistValue(launchScript(*path, preview, reason));
}

bool QarvDaemonScriptEngine::launchScript(const std::string& path, bool preview, int reason) {
  if (!canLaunchANewScript()) {
    SystemLog::write("Can not launch a new script now");
    return false;
  }
  auto& environment = QarvDaemonEnvironment::current();
  ChildProcess::Options options;
  try {
    options.argv = {QarvProgramLocator::find("StovaneEngine"), "-l", path};
  } catch (const std::exception& e) {
    SystemLog::write(std::string("cannot launch ") + path + ": " + e.what());
    return false;
  }
  if (preview) options.argv.insert(options.argv.end(), {"-s", "1"});
  options.argv.insert(options.argv.end(), {"-t", std::to_string(reason)});
  options.environment = engineEnvironment();
  // The engine's output goes to the daemon's private log folder, never to fixed names in /tmp.
  const std::string logFolder = environment.paths().logFolder();
  options.out = ChildProcess::Stream::file(logFolder + "/StovaneEngine.out");
  options.err = ChildProcess::Stream::file(logFolder + "/StovaneEngine.err");
  try {
    child_.emplace(ChildProcess::start(options));
  } catch (const std::exception& e) {
    SystemLog::write(std::string("cannot start the engine: ") + e.what());
    return false;
  }
  runningScript_ = path;
  if (auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>())
    port->trustEngineProcess(child_->pid());
  exitSource_ = environment.runLoop().addChildExit(child_->pid(), [this](const RunLoop::ChildExit& exit) {
    childEnded(exit);
  });
  return true;
}

std::vector<std::string> QarvDaemonScriptEngine::engineEnvironment() const {
  // The engine gets the settings that place and pace this install, and nothing else of ours.
  std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const char* name : {"STOVANE_ROOT", "STOVANE_MODE", "STOVANE_LOG_FILE", "STOVANE_TIME_SCALE",
                           "STOVANE_LIBEXEC", "STOVANE_DATA_DIR", "STOVANE_CONSOLE_USER_FILE", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "HOME", "TZ", "LANG"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  if (!std::getenv("STOVANE_MODE"))
    environment.push_back(std::string("STOVANE_MODE=") +
                          (QarvDaemonEnvironment::current().paths().mode() == Paths::Mode::System ? "system" : "user"));
  return environment;
}

void QarvDaemonScriptEngine::childEnded(const RunLoop::ChildExit& exit) {
  if (auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>())
    port->forgetEngineProcess(exit.pid);
  if (exit.exitCode != 0) {
    const std::string how = exit.signal > 0 ? "signal " + std::to_string(exit.signal)
                                            : "status " + std::to_string(exit.exitCode);
    SystemLog::write("the engine run of " + runningScript_.value_or("?") + " crashed (error 2): ended by " + how);
  }
  exitSource_ = 0;
  child_.reset();
  runningScript_.reset();
}

void QarvDaemonScriptEngine::killCurrentScript() {
  if (!child_) return;
  child_->terminate();
}
