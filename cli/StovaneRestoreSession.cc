/*
 * Sets up the restore side of a command in two steps that must come in order. open() connects to
 * the daemon, resolves the script, starts the server, selects the script and fetches its backup
 * dates. chooseVersion() then maps the typed version onto one of those dates and selects it on the
 * server. Each step reports its failure on err and returns the exit status.
 */
#include "StovaneRestoreSession.h"

#include <ostream>

#include "StovaneVersionChoice.h"

std::optional<int> StovaneRestoreSession::open(const std::string& script, std::ostream& err) {
  if (!connection_.connect(err)) return kFailed;
  std::optional<std::string> path = connection_.scriptPath(script, err);
  if (!path) return kFailed;
  scriptPath_ = *path;
  try {
    server_ = StovaneRestoreServer::open(connection_.daemon());
    scriptName_ = server_->selectScript(scriptPath_);
    dates_ = server_->dates();
  } catch (const std::exception& e) {
    reportFailure(e, err);
    return kFailed;
  }
  // An empty list is refused here, so after a successful open the list chooseVersion indexes is
  // never empty.
  if (dates_.empty()) {
    err << "stovane: no backup of " << scriptPath_ << " was found at its destination\n";
    return kFailed;
  }
  return std::nullopt;
}

std::optional<int> StovaneRestoreSession::chooseVersion(const std::string& typed, std::ostream& err) {
  const StovaneVersionChoice::Resolved resolved = StovaneVersionChoice::resolve(typed, dates_);
  // No single index: no candidate means nothing fit, and several mean the text was ambiguous.
  if (!resolved.index) {
    if (resolved.candidates.empty()) {
      err << "stovane: no backup is \"" << typed << "\"; give N (1 to " << dates_.size()
          << "), latest or a date of stovane versions\n";
    } else {
      err << "stovane: \"" << typed << "\" fits " << resolved.candidates.size()
          << " backups; give one of their numbers or more of the date:\n";
      for (std::size_t index : resolved.candidates) err << dateLine(index) << "\n";
    }
    return kNoSuchVersion;
  }
  chosen_ = *resolved.index;
  try {
    // The server gets the very date it listed, never the user's approximation of it.
    server_->selectDate(dates_[chosen_]);
  } catch (const std::exception& e) {
    reportFailure(e, err);
    return kFailed;
  }
  return std::nullopt;
}

std::string StovaneRestoreSession::dateLine(std::size_t index) const {
  // Numbers count from 1: index 0 prints as "  1  " followed by its date.
  return "  " + std::to_string(index + 1) + "  " + StovaneVersionChoice::display(dates_[index]);
}

void StovaneRestoreSession::reportFailure(const std::exception& failure, std::ostream& err) {
  // A Refused shows the server's own error text; any other failure, such as an unreachable port or
  // a protocol breach, shows its what().
  if (auto* refused = dynamic_cast<const StovaneRestoreServer::Refused*>(&failure))
    err << "stovane: the restore server refused: " << refused->error().detailedDescription() << "\n";
  else
    err << "stovane: cannot use the restore server: " << failure.what() << "\n";
}
