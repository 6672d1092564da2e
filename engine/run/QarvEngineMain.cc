#include "QarvEngineMain.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "Clock.h"
#include "MessagePortError.h"
#include "MessagePortServer.h"
#include "Paths.h"
#include "PrivilegeDrop.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvDaemonWait.h"
#include "QarvEngineMessage.h"
#include "QarvEngineOptions.h"
#include "QarvEngineRunFactory.h"
#include "QarvEngineScriptLoader.h"
#include "QarvLocalizedString.h"
#include "QarvMainController.h"
#include "QarvMountHelper.h"
#include "QarvPowerEvents.h"
#include "QarvProcessExit.h"
#include "QarvRegisteredScripts.h"
#include "QarvRestoreServer.h"
#include "QarvRunIdentity.h"
#include "QarvScript.h"
#include "QarvScriptSecrets.h"
#include "RunLoop.h"
#include "RunTempFolder.h"
#include "SystemLog.h"
#include "UxLoginLogoutNotifier.h"

namespace {

constexpr int kPortUnavailableStatus = 255;

// The whole preferences dictionary, for finding registered scripts by name.
PlistDict daemonPreferences(QarvDaemonCommunicationManager& daemon) {
  try {
    std::optional<PlistValue> reply = daemon.send(kQarvMsgPreferences);
    if (reply && reply->isDict()) return reply->dict();
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot read the registered scripts: ") + failure.what());
  }
  return {};
}

std::unique_ptr<QarvScript> loadScript(const QarvEngineOptions& options, QarvDaemonCommunicationManager& daemon) {
  std::optional<PlistDict> preferences;
  std::optional<std::string> path = options.scriptPath([&](const std::string& name) {
    if (!preferences) preferences = daemonPreferences(daemon);
    return QarvRegisteredScripts::findByName(*preferences, name);
  });
  std::string reason = "no script was named";
  errno = ENOENT;
  std::unique_ptr<QarvScript> script;
  if (path && options.checkedCopy)
    script = QarvEngineScriptLoader::loadChecked(*options.checkedCopy, *path, &reason);
  else if (path)
    script = QarvEngineScriptLoader::load(*path, &reason);
  if (script) return script;

  const int error = errno;
  SystemLog::write("Cannot load this script: " + QarvReplaceApplicationNameInString(
                                                     "This script cannot be loaded by [QvApplicationName]") +
                   " (" + reason + ")");
  errno = error;
  std::perror("Cannot load script");
  return nullptr;
}

// The engine's own port, made before the identity changes: the runtime folder of a system
// install belongs to root. The socket is then handed to the run's user, whose agent connects.
std::unique_ptr<MessagePortServer> openEnginePort(RunLoop& loop, const Paths& paths,
                                                  const std::optional<UserAccount>& runUser) {
  try {
    auto port = std::make_unique<MessagePortServer>(loop, paths.runtimeFolder(), kQarvEnginePortName, 0600);
    if (runUser && chown(port->socketPath().c_str(), runUser->uid, runUser->gid) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot give the engine's port to " + runUser->name);
    return port;
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot open the engine's port: ") + failure.what());
    return nullptr;
  }
}

// Mounting needs root and the run gives it up, so a helper that keeps it is forked now, while the
// engine is still root and has no thread; it mounts only the locations the script names.
void startMountHelper(const QarvScript& script, const Paths& paths) {
  if (geteuid() != 0) return;
  try {
    QarvMountHelper::setProcessInstance(
        QarvMountHelper::start(QarvMountHelper::mountableLocations(script), paths.runtimeFolder() + "/mounts")
            .release());
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot start the mount helper: ") + failure.what());
  }
}

// A restore server of the system-wide daemon starts as root, told the user it serves: it keeps a
// mount helper for backups kept in disk images (attached read-only, from files the server opens
// with its user's rights), then becomes that user for good, before any thread starts. A server
// for root stays root, with the same helper.
int serveRestores(const QarvEngineOptions& options, const Paths& paths) {
  if (geteuid() == 0) {
    try {
      const std::string mountRoot = paths.runtimeFolder() + "/mounts";
      QarvMountHelper::setProcessInstance(QarvMountHelper::startForRestore(mountRoot).release());
    } catch (const std::exception& failure) {
      SystemLog::write(std::string("Cannot start the mount helper: ") + failure.what());
    }
  }
  if (options.restoreUser && *options.restoreUser != geteuid()) {
    try {
      PrivilegeDrop::switchTo(UserAccount::byUid(*options.restoreUser));
    } catch (const std::exception& failure) {
      SystemLog::write("Can't launch restore server: cannot take the identity of uid " +
                       std::to_string(*options.restoreUser) + ": " + failure.what());
      return 1;
    }
  }
  return QarvRestoreServer::serve(paths);
}

[[noreturn]] void runForever(RunLoop& mainLoop) {
  for (;;) mainLoop.run();
}

}  // namespace

int QarvEngineMain::main(int argc, char** argv) {
  std::srand(static_cast<unsigned>(getpid()));
  SystemLog::configure("StovaneEngine");
  try {
    return start(argc, argv);
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("The engine cannot start: ") + failure.what());
    return 1;
  }
}

int QarvEngineMain::start(int argc, char** argv) {
  const QarvEngineOptions options = QarvEngineOptions::parse(std::vector<std::string>(argv, argv + argc));
  if (options.outcome != QarvEngineOptions::Outcome::Run) {
    options.printUsageError();
    return 1;
  }

  QarvDaemonCommunicationManager& daemon = QarvDaemonCommunicationManager::sharedInstance();
  if (!QarvDaemonWait::waitUntilReady([&] { return daemon.isLumbreldReady(); }, Clock::shared())) {
    SystemLog::write("No daemon...");
    return 1;
  }
  // Asked once the daemon answers: before that there is nobody to give them.
  try {
    daemon.loadPreferences();
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot read the preferences: ") + failure.what());
  }

  std::unique_ptr<Paths> paths;
  try {
    paths = std::make_unique<Paths>(Paths::modeFromEnvironment());
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot find the engine's folders: ") + failure.what());
    return 1;
  }

  if (options.restoreServer) return serveRestores(options, *paths.release());

  std::unique_ptr<QarvScript> script = loadScript(options, daemon);
  if (!script) return 1;
  // The servers' passwords are opened by the daemon for this run only, into this process's memory.
  QarvScriptSecrets::open(*script, daemon);

  std::optional<UserAccount> runUser;
  RunTempFolder* tempFolder = nullptr;
  try {
    runUser = QarvRunIdentity::accountFor(*script, geteuid(), script->fileOwnerUid());
    tempFolder = runUser ? new RunTempFolder(*paths, runUser->uid, runUser->gid) : new RunTempFolder(*paths);
  } catch (const std::exception& failure) {
    SystemLog::write("Cannot prepare the run of \"" + script->name() + "\": " + failure.what());
    return 1;
  }

  startMountHelper(*script, *paths);

  // Objects the threads use live until the process ends; it ends by _exit, never by unwinding.
  auto messageLoop = std::make_unique<RunLoop>();
  std::unique_ptr<MessagePortServer> port = openEnginePort(*messageLoop, *paths, runUser);
  if (!port) return kPortUnavailableStatus;

  // For good, and before any thread starts, so that no thread keeps root's identity.
  if (runUser) {
    try {
      PrivilegeDrop::switchTo(*runUser);
    } catch (const std::exception& failure) {
      SystemLog::write(std::string("Cannot take the script user's identity: ") + failure.what());
      return 1;
    }
  }

  RunLoop* mainLoop = new RunLoop;
  QarvMainController::setMainRunLoop(mainLoop);
  try {
    QarvPowerEvents::registerCallbacks(*mainLoop);
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("IORegisterForSystemPower failed\n") + failure.what());
  }

  new UxLoginLogoutNotifier(*mainLoop);

  SystemLog::write("Running script \"" + script->name() + "\" as uid " + std::to_string(geteuid()) +
                   (options.preview ? " (preview)" : ""));
  QarvScript& runScript = *script.release();
  auto* factory = new QarvEngineRunFactory(daemon, *paths.release(), runScript, std::move(messageLoop), std::move(port));
  auto* controller = new QarvMainController(runScript, options.preview, options.launchReason, *factory, tempFolder);
  try {
    std::thread([controller] {
      controller->run();
      QarvProcessExit::exitProcess(0);
    }).detach();
  } catch (const std::system_error& failure) {
    errno = failure.code().value();
    std::perror("pthread_create");
    QarvProcessExit::exitProcess(1);
  }
  runForever(*mainLoop);
}
