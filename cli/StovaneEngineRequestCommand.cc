/*
 * Each instance binds one subcommand to one member function of QarvEngineUIController. execute()
 * opens a controller for the daemon's mode, named after the subcommand, calls that member, and
 * leaves failures to StovaneFollowSession.
 */
#include "StovaneEngineRequestCommand.h"

#include <ostream>

#include "MessagePortError.h"
#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "StovaneFollowSession.h"

StovaneEngineRequestCommand::StovaneEngineRequestCommand(CLI::App& app, const std::string& name,
                                                         const std::string& description,
                                                         void (QarvEngineUIController::*request)())
    : request_(request) {
  command_ = app.add_subcommand(name, description);
}

int StovaneEngineRequestCommand::execute(std::ostream& out, std::ostream& err) {
  const Paths paths(QarvDaemonCommunicationManager::daemonMode());
  QarvEngineUIController engine(paths, StovaneFollowSession::clientName(command_->get_name()));
  try {
    (engine.*request_)();
  } catch (const MessagePortError& e) {
    // The exit status and the message for a failed request are both decided there.
    return StovaneFollowSession::engineRequestFailed(e, err);
  }
  out << "sent " << command_->get_name() << " to the engine\n";
  return 0;
}
