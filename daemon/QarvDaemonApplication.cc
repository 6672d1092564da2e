#include "QarvDaemonApplication.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "MessagePortError.h"
#include "Paths.h"
#include "PlistFile.h"
#include "QarvAlertManager.h"
#include "QarvDaemonEnvironment.h"
#include "QarvDaemonExceptionReport.h"
#include "QarvDaemonLogsManager.h"
#include "QarvDaemonMailManager.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvDaemonPreferencesManager.h"
#include "QarvDaemonRunLogs.h"
#include "QarvDaemonRunRecords.h"
#include "QarvDaemonScriptEngine.h"
#include "QarvDaemonScriptSecrets.h"
#include "QarvScheduledScriptsManager.h"
#include "RunLoop.h"
#include "SystemLog.h"

namespace {

struct DaemonSettings {
  Paths::Mode mode = Paths::modeFromEnvironment();
  SystemLog::Destination log = SystemLog::Destination::Syslog;
};

Paths::Mode parseMode(const std::string& name) {
  if (name == "system") return Paths::Mode::System;
  if (name == "user") return Paths::Mode::User;
  throw std::invalid_argument("\"Mode\" must be \"system\" or \"user\", not \"" + name + "\"");
}

void applyConfigFile(const std::string& path, DaemonSettings& settings) {
  PlistValue config = PlistFile::read(path);
  if (!config.isDict()) throw std::invalid_argument(path + ": the configuration must be a dictionary");
  if (const PlistValue* mode = config.find("Mode")) settings.mode = parseMode(mode->string());
  if (const PlistValue* log = config.find("Log")) settings.log = SystemLog::parseDestination(log->string());
}

// Makes the managers in their start-up order. Managers added later join this list in their place.
bool startManagers() {
  try {
    if (!QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>()) {
      SystemLog::write("the daemon runs without its message port");
    }
    QarvDaemonManager::sharedInstance<QarvDaemonPreferencesManager>();
    QarvDaemonManager::sharedInstance<QarvScheduledScriptsManager>();
    QarvDaemonManager::sharedInstance<QarvAlertManager>();
    QarvDaemonScriptEngine::sharedInstance();
    QarvDaemonManager::sharedInstance<QarvDaemonLogsManager>();
    QarvDaemonManager::sharedInstance<QarvDaemonRunRecords>();
    QarvDaemonManager::sharedInstance<QarvDaemonMailManager>();
    QarvDaemonManager::sharedInstance<QarvDaemonRunLogs>();
    QarvDaemonManager::sharedInstance<QarvDaemonScriptSecrets>();
  } catch (const MessagePortError& e) {
    SystemLog::write(std::string("another daemon is running: ") + e.what());
    return false;
  }
  return true;
}

void stopManagers() {
  // A run's log and its owner's calendar are finished before the preferences are saved.
  if (auto* logs = QarvDaemonManager::sharedInstance<QarvDaemonLogsManager>()) logs->waitForAfterRunWork();
  if (auto* preferences = QarvDaemonManager::sharedInstance<QarvDaemonPreferencesManager>()) preferences->writeToDisk();
  if (auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>()) port->closePort();
}

// Serves the loop until stopped; an exception that escapes a callback is logged and the loop
// goes on with all managers as they were.
void serve(RunLoop& loop, const bool& stopping) {
  while (!stopping) {
    try {
      loop.run();
    } catch (const std::exception& e) {
      QarvDaemonExceptionReport::log(e);
    }
  }
}

// Tells the process that started this daemon, through standard output, that requests are
// served from now on (they wait in the port's socket until the loop runs), then lets go of
// standard output so that nothing more goes to a reader that has stopped reading.
void tellReady() {
  static const char kReady[] = "ready\n";
  if (write(STDOUT_FILENO, kReady, sizeof kReady - 1) < 0) {
    // The starter has gone: it will find the daemon by its port.
  }
  const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nothing < 0) return;
  dup2(nothing, STDOUT_FILENO);
  close(nothing);
}

}  // namespace

int QarvDaemonApplication::main(int argc, char** argv) {
  CLI::App app{"StovaneDaemon: keeps, schedules and runs the registered scripts"};
  std::string configFile, logName;
  app.add_option("--config", configFile, "configuration property list")->check(CLI::ExistingFile);
  app.add_option("--log", logName, "where log lines go")->check(CLI::IsMember({"syslog", "stderr"}));
  bool announce = false;
  app.add_flag("--tell-ready", announce, "print \"ready\" on standard output once requests are served");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  DaemonSettings settings;
  try {
    if (!configFile.empty()) applyConfigFile(configFile, settings);
    if (!logName.empty()) settings.log = SystemLog::parseDestination(logName);
  } catch (const std::exception& e) {
    std::cerr << "StovaneDaemon: " << e.what() << "\n";
    return 2;
  }
  SystemLog::configure("StovaneDaemon", settings.log);

  std::optional<Paths> paths;
  try {
    paths.emplace(settings.mode);
    paths->createFolders();
  } catch (const std::exception& e) {
    SystemLog::write(std::string("cannot prepare the daemon's folders: ") + e.what());
    return 1;
  }

  RunLoop loop;
  QarvDaemonEnvironment environment(loop, *paths);
  bool stopping = false;
  // Before any thread starts, so every thread keeps these signals blocked.
  loop.addSignals({SIGTERM, SIGINT}, [&](const signalfd_siginfo&) {
    stopping = true;
    loop.stop();
  });
  std::signal(SIGPIPE, SIG_IGN);

  if (!startManagers()) return 1;
  if (announce) tellReady();
  serve(loop, stopping);
  stopManagers();
  return 0;
}
