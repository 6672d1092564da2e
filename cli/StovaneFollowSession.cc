#include "StovaneFollowSession.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <ostream>

#include "MessagePortError.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvEngineUIController.h"
#include "StovaneJsonProgressView.h"
#include "StovaneLineInput.h"
#include "StovaneLineProgressView.h"
#include "StovaneRunFollower.h"
#include "StovaneRunRecord.h"
#include "StovaneTerminalProgressView.h"

namespace {

const std::size_t kDefaultColumns = 80;

std::size_t terminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

}  // namespace

std::unique_ptr<StovaneProgressView> StovaneFollowSession::makeView(bool json, std::ostream& out, std::ostream& err) {
  if (json) return std::make_unique<StovaneJsonProgressView>(out, err);
  if (isatty(STDOUT_FILENO)) return std::make_unique<StovaneTerminalProgressView>(out, terminalColumns());
  return std::make_unique<StovaneLineProgressView>(out);
}

int StovaneFollowSession::follow(bool json, std::ostream& out, std::ostream& err) {
  try {
    QarvEngineUIController engine(paths_, clientName("follow"));
    std::unique_ptr<StovaneProgressView> view = makeView(json, out, err);
    StovaneLineInput input(STDIN_FILENO);
    StovaneRunFollower follower(engine, *view, input, [this] { return runGoing(daemon_); });
    std::optional<StovaneRunOutcome> outcome = follower.follow();
    if (!outcome) {
      err << "stovane: no run is going\n";
      return 1;
    }
    takeUndecidedConflicts(*outcome, follower.last().scriptPath);
    view->finish(*outcome);
    return outcome->exitStatus();
  } catch (const std::exception& e) {
    err << "stovane: cannot follow the run: " << e.what() << "\n";
    return 1;
  }
}

int StovaneFollowSession::followLaunch(const std::string& scriptPath, std::uint64_t after, bool json,
                                       std::ostream& out, std::ostream& err) {
  try {
    std::unique_ptr<StovaneProgressView> view = makeView(json, out, err);
    auto ourRunGoing = [&] {
      const StovaneRunRecord record = StovaneRunRecord::fetch(daemon_, scriptPath, after);
      return record.serial > after && record.state == StovaneRunRecord::State::Running;
    };
    // A held run has no engine to follow; one that ended already has its word in the record.
    std::optional<StovaneRunOutcome> seen;
    if (ourRunGoing()) {
      QarvEngineUIController engine(paths_, clientName("follow"));
      StovaneLineInput input(STDIN_FILENO);
      seen = StovaneRunFollower(engine, *view, input, ourRunGoing).follow();
    }
    if (seen && seen->kind() == StovaneRunOutcome::Kind::Unknown) seen.reset();
    // The record is the daemon's word on this very launch; the engine's last state stands in for
    // it only when the record has none (a preview stopped at its table sends no results).
    const StovaneRunRecord record = StovaneRunRecord::waitForEnd(
        daemon_, paths_, scriptPath, after, seen ? kRecordSettling : std::chrono::milliseconds::max());
    std::optional<StovaneRunOutcome> outcome = record.settled(after) ? record.outcome() : std::nullopt;
    if (!outcome) outcome = seen;
    if (!outcome) outcome = StovaneRunOutcome::unknown(0);
    view->finish(*outcome);
    return outcome->exitStatus();
  } catch (const std::exception& e) {
    err << "stovane: cannot follow the run: " << e.what() << "\n";
    return 1;
  }
}

// The engine's updates do not name the conflicts left undecided; the daemon's record of the run,
// the latest of its script, does once the engine has handed in its results.
void StovaneFollowSession::takeUndecidedConflicts(StovaneRunOutcome& outcome, const std::string& scriptPath) {
  if (outcome.kind() != StovaneRunOutcome::Kind::Finished || scriptPath.empty()) return;
  try {
    StovaneRunRecord record =
        StovaneRunRecord::fetch(daemon_, scriptPath, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (record.state == StovaneRunRecord::State::Running && record.serial > 0)
      record = StovaneRunRecord::waitForEnd(daemon_, paths_, scriptPath, record.serial - 1, kRecordSettling);
    if (record.state == StovaneRunRecord::State::Ended && record.results)
      outcome.takeUndecidedConflicts(*record.results);
  } catch (const std::exception&) {
    // Without the daemon's word the outcome stands as the engine told it.
  }
}

int StovaneFollowSession::engineRequestFailed(const MessagePortError& failure, std::ostream& err) {
  if (failure.reason() == MessagePortError::Reason::NotFound)
    err << "stovane: no run is going\n";
  else
    err << "stovane: cannot reach the engine: " << failure.what() << "\n";
  return 1;
}

bool StovaneFollowSession::runGoing(QarvDaemonCommunicationManager& daemon) {
  try {
    auto idle = daemon.send(kQarvMsgCanRunScript);
    return idle && idle->isBool() && !idle->boolean();
  } catch (const std::exception&) {
    return false;
  }
}

std::string StovaneFollowSession::clientName(const std::string& command) {
  return "stovane " + command + " " + std::to_string(getpid());
}
