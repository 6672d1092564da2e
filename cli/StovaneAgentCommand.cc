/*
 * Adds the "agent" subcommand and, once it is chosen, runs a StovaneAgent until it is told to
 * stop, returning the agent's run() status as the exit status.
 */
#include "StovaneAgentCommand.h"

#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "StovaneAgent.h"
#include "StovaneDaemonConnection.h"
#include "StovaneFollowSession.h"

StovaneAgentCommand::StovaneAgentCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "agent", "Stay in this session and run the applications scripts ask for before and after their copy");
}

int StovaneAgentCommand::execute(std::ostream& out, std::ostream& err) {
  const Paths paths(QarvDaemonCommunicationManager::daemonMode());
  QarvDaemonCommunicationManager daemon(paths);
  // The agent holds `paths` by reference, and the lambda holds `daemon` by reference; both locals
  // stay alive until the temporary agent's run() returns.
  return StovaneAgent(paths, [&daemon] { return StovaneFollowSession::runGoing(daemon); },
                      StovaneDaemonConnection::currentEnvironment(), out, err)
      .run();
}
