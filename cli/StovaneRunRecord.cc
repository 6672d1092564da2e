/*
 * Reads the daemon's record of one script launch and waits for that launch to settle. fetch()
 * sends one request carrying the script path and the serial to look past. It copies the reply's
 * serial, state, confirmation, results and elapsed time into a fresh record, and leaves the
 * defaults for anything missing or of the wrong type. waitForEnd() calls fetch() in a loop and
 * sleeps on the end-announcement watch between looks. outcome() turns a held or ended record into
 * the run's outcome.
 */
#include "StovaneRunRecord.h"

#include <algorithm>

#include "QarvDaemonCommunicationManager.h"
#include "StovaneRunEndWatch.h"

StovaneRunRecord StovaneRunRecord::fetch(QarvDaemonCommunicationManager& daemon, const std::string& path,
                                         std::uint64_t after) {
  StovaneRunRecord record;
  auto reply = daemon.send(kQarvMsgRunRecord, PlistValue(PlistDict{{"ScriptPath", path},
                                                                   {"after", static_cast<std::int64_t>(after)}}));
  // No reply, or a reply that is not a dictionary, gives the default record (serial 0,
  // State::None), which waitForEnd() stops on because 0 is never above `after`.
  if (!reply || !reply->isDict()) return record;
  const PlistValue absent;
  const std::int64_t serial = reply->get("serial", absent).integerOr(0);
  // A zero or negative serial becomes 0 rather than wrapping to a huge unsigned value.
  record.serial = serial > 0 ? static_cast<std::uint64_t>(serial) : 0;
  const std::string state = reply->get("state", absent).stringOr("");
  // Any state text not listed here leaves State::None.
  if (state == "held")
    record.state = State::Held;
  else if (state == "running")
    record.state = State::Running;
  else if (state == "ended")
    record.state = State::Ended;
  record.confirmation = reply->get("confirmation", absent).stringOr("");
  if (const PlistValue* results = reply->find("results"); results && results->isDict())
    record.results = results->dict();
  const PlistValue& start = reply->get("startDate", absent);
  const PlistValue& end = reply->get("endDate", absent);
  // Elapsed time is set only when both dates are present; a start at 1000 and an end at 1090 give
  // 90 seconds.
  if (start.isDate() && end.isDate()) record.elapsedSeconds = end.date().toUnix() - start.date().toUnix();
  return record;
}

StovaneRunRecord StovaneRunRecord::waitForEnd(QarvDaemonCommunicationManager& daemon, const Paths& paths,
                                              const std::string& path, std::uint64_t after,
                                              std::chrono::milliseconds patience,
                                              std::chrono::milliseconds unheardCheck) {
  const auto start = std::chrono::steady_clock::now();
  // Listening before the first look: an end announced after it is heard.
  StovaneRunEndWatch ends(paths);
  // With the bus joined, announcements drive the looks and the timer is only the long back-stop;
  // without it, the short poll interval does the work.
  const std::chrono::milliseconds period = ends.listening() ? unheardCheck : kPollInterval;
  for (;;) {
    StovaneRunRecord record = fetch(daemon, path, after);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A launch the daemon no longer knows (it was started again meanwhile) will never end.
    if (record.settled(after) || record.serial <= after || waited >= patience) return record;
    // The sleep never runs past the remaining patience, so the last look falls at about the
    // deadline.
    ends.wait(std::min(period, patience - waited));
  }
}

std::optional<StovaneRunOutcome> StovaneRunRecord::outcome() const {
  // A held record always has an outcome; an ended one needs results, so a preview stopped at its
  // table yields nothing.
  if (state == State::Held) return StovaneRunOutcome::held(confirmation);
  if (state != State::Ended || !results) return std::nullopt;
  StovaneRunOutcome ended = StovaneRunOutcome::fromProgress(StovaneRunProgress::fromResults(*results));
  if (elapsedSeconds) ended.setElapsed(*elapsedSeconds);
  ended.takeUndecidedConflicts(*results);
  return ended;
}
