#include "StovaneRunCommand.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "StovaneDaemonConnection.h"
#include "StovaneFollowSession.h"

StovaneRunCommand::StovaneRunCommand(CLI::App& app) {
  command_ = app.add_subcommand("run", "Run a script now through the daemon and wait for the end of the run");
  command_->add_option("script", file_, "The script file, or the name of a registered script")->required();
  command_->add_flag("--preview", preview_, "Compare and list what would be done, then wait for confirmation");
  CLI::Option* noWait = command_->add_flag("--no-wait", noWait_, "Return as soon as the run has started");
  CLI::Option* follow =
      command_->add_flag("--follow", follow_, "Show the progress, answer the run's questions and report its outcome")
          ->excludes(noWait);
  command_->add_flag("--json", json_, "With --follow: print each update of the engine as one JSON line")->needs(follow);
}

int StovaneRunCommand::execute(std::ostream& out, std::ostream& err) {
  StovaneDaemonConnection connection;
  if (!connection.connect(err)) return 1;
  const std::optional<std::string> script = connection.scriptPath(file_, err);
  if (!script) return 1;
  const std::string& path = *script;
  const Paths& paths = connection.paths();
  QarvDaemonCommunicationManager& daemon = connection.daemon();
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

void StovaneRunCommand::waitForTheEnd(QarvDaemonCommunicationManager& daemon) const {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto idle = daemon.send(kQarvMsgCanRunScript);
    if (idle && idle->isBool() && idle->boolean()) return;
  }
}
