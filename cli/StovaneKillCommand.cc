/*
 * Sends the daemon the kill message for the current run and then polls every 100 ms until the
 * daemon reports the engine idle or the --wait deadline passes. The "is a run going" check happens
 * before the kill, so an idle daemon gets no kill message at all.
 */
#include "StovaneKillCommand.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "StovaneDaemonConnection.h"

namespace {

bool engineIdle(QarvDaemonCommunicationManager& daemon) {
  auto idle = daemon.send(kQarvMsgCanRunScript);
  // Idle only on a boolean true; no reply or another type counts as busy. In the wait loop that
  // keeps polling until the deadline.
  return idle && idle->isBool() && idle->boolean();
}

}  // namespace

StovaneKillCommand::StovaneKillCommand(CLI::App& app) {
  command_ = app.add_subcommand("kill", "End the run going now at once");
  command_->add_option("--wait", waitSeconds_, "Seconds to wait for the run to end (default 15)")
      ->check(CLI::Range(0.0, 3600.0));
}

int StovaneKillCommand::execute(std::ostream& out, std::ostream& err) {
  StovaneDaemonConnection connection;
  if (!connection.connect(err)) return 1;
  QarvDaemonCommunicationManager& daemon = connection.daemon();
  if (engineIdle(daemon)) {
    err << "stovane: no run is going\n";
    return 1;
  }
  daemon.send(kQarvMsgKillCurrentScript);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds_);
  // With --wait 0 the deadline has already passed, so a run still going at the first check fails
  // at once.
  while (!engineIdle(daemon)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      err << "stovane: the run has not ended (the daemon ends only runs of your own scripts)\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  out << "the run was ended\n";
  return 0;
}
