#include "StovaneRunCommand.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

#include "ChildProcess.h"
#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvProgramLocator.h"
#include "StovaneFollowSession.h"

namespace {

extern "C" char** environ;

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace

StovaneRunCommand::StovaneRunCommand(CLI::App& app) {
  command_ = app.add_subcommand("run", "Run a script now through the daemon and wait for the end of the run");
  command_->add_option("file", file_, "The script file")->required()->check(CLI::ExistingFile);
  command_->add_flag("--preview", preview_, "Compare and list what would be done, then wait for confirmation");
  CLI::Option* noWait = command_->add_flag("--no-wait", noWait_, "Return as soon as the run has started");
  CLI::Option* follow =
      command_->add_flag("--follow", follow_, "Show the progress, answer the run's questions and report its outcome")
          ->excludes(noWait);
  command_->add_flag("--json", json_, "With --follow: print each update of the engine as one JSON line")->needs(follow);
}

int StovaneRunCommand::execute(std::ostream& out, std::ostream& err) {
  const Paths paths(QarvDaemonCommunicationManager::daemonMode());
  QarvDaemonCommunicationManager daemon(paths);
  if (!ensureDaemon(daemon, err)) return 1;

  const std::string path = std::filesystem::absolute(file_).lexically_normal().string();
  auto started = daemon.send(preview_ ? kQarvMsgLaunchPreview : kQarvMsgLaunchScriptWithoutTaskManager,
                             PlistValue(path));
  if (!started || !started->isBool() || !started->boolean()) {
    err << "stovane: the daemon did not start " << path
        << " (a run may be going already, or the file is not yours; see the daemon's log)\n";
    return 1;
  }
  if (follow_) return StovaneFollowSession(paths, daemon).follow(json_, out, err);
  out << "run of " << path << " started\n";
  if (noWait_) return 0;
  waitForTheEnd(daemon);
  out << "run of " << path << " ended; the engine's output is in " << paths.logFolder() << "\n";
  return 0;
}

bool StovaneRunCommand::ensureDaemon(QarvDaemonCommunicationManager& daemon, std::ostream& err) const {
  if (daemon.isLumbreldReady()) return true;
  if (QarvDaemonCommunicationManager::daemonMode() == Paths::Mode::System) {
    err << "stovane: the system daemon does not answer\n";
    return false;
  }
  // The user's own daemon: started in the background, in its own session, logging to syslog.
  ChildProcess::Options options;
  try {
    options.argv = {QarvProgramLocator::find("StovaneDaemon"), "--log", "syslog"};
  } catch (const std::exception& e) {
    err << "stovane: " << e.what() << "\n";
    return false;
  }
  options.environment = currentEnvironment();
  options.environment.push_back("STOVANE_MODE=user");
  options.newSession = true;
  ChildProcess::start(options).detach();
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (daemon.isLumbreldReady()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  err << "stovane: the daemon started for you does not answer\n";
  return false;
}

void StovaneRunCommand::waitForTheEnd(QarvDaemonCommunicationManager& daemon) const {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto idle = daemon.send(kQarvMsgCanRunScript);
    if (idle && idle->isBool() && idle->boolean()) return;
  }
}
