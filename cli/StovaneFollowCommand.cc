/*
 * Registers the "follow" subcommand with its --json flag. When chosen, it builds the paths for the
 * daemon's current mode and a connection to that daemon, hands both to a follow session and
 * returns the session's exit status unchanged.
 */
#include "StovaneFollowCommand.h"

#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "StovaneConflict.h"
#include "StovaneFollowSession.h"

StovaneFollowCommand::StovaneFollowCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "follow",
      "Show the progress of the run going now and answer its questions; a synchronisation conflict takes one of " +
          StovaneConflict::answerWords() + " (stovane conflicts --help says what each means)");
  command_->add_flag("--json", json_, "Print each update of the engine as one JSON line");
}

int StovaneFollowCommand::execute(std::ostream& out, std::ostream& err) {
  const Paths paths(QarvDaemonCommunicationManager::daemonMode());
  QarvDaemonCommunicationManager daemon(paths);
  return StovaneFollowSession(paths, daemon).follow(json_, out, err);
}
