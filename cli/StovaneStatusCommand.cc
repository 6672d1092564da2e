/*
 * Reports whether a daemon answers and whether a run is going. execute() takes the daemon mode and
 * socket paths from QarvDaemonCommunicationManager, then polls isLumbreldReady every 100 ms until
 * it answers or the --wait deadline passes. Once the daemon answers, it asks kQarvMsgCanRunScript.
 * A missing reply, a non-bool reply or an exception is printed as an unknown engine state, and the
 * exit status is still 0.
 */
#include "StovaneStatusCommand.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"

StovaneStatusCommand::StovaneStatusCommand(CLI::App& app) {
  command_ = app.add_subcommand("status", "Tell whether the daemon is up and whether a run is going");
  command_->add_option("--wait", waitSeconds_, "Wait up to this many seconds for the daemon to answer")
      ->check(CLI::Range(0.0, 3600.0));
}

int StovaneStatusCommand::execute(std::ostream& out, std::ostream& err) {
  const Paths::Mode mode = QarvDaemonCommunicationManager::daemonMode();
  const Paths paths(mode);
  QarvDaemonCommunicationManager daemon(paths);
  // With the default --wait 0 the deadline is already past, so the loop never runs and there is
  // one check only. With --wait 2 there are about 20 retries.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds_);
  bool ready = daemon.isLumbreldReady();
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ready = daemon.isLumbreldReady();
  }
  const char* modeName = mode == Paths::Mode::System ? "system" : "user";
  if (!ready) {
    err << "stovane: no " << modeName << " daemon answers at " << paths.daemonSocket()
        << " (start one with: stovane daemon)\n";
    return 1;
  }
  out << "daemon: running (" << modeName << " mode, " << paths.daemonSocket() << ")\n";
  try {
    auto free = daemon.send(kQarvMsgCanRunScript);
    // A true reply means a run may start now, so the engine is printed as idle.
    if (!free || !free->isBool())
      out << "engine: unknown (the daemon did not say whether a run is going)\n";
    else
      out << "engine: " << (free->boolean() ? "idle" : "a run is going") << "\n";
  } catch (const std::exception& e) {
    out << "engine: unknown (" << e.what() << ")\n";
  }
  return 0;
}
