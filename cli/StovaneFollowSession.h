#pragma once
// Follows the run the daemon is running and reports its end, for "stovane follow" and "stovane run
// --follow": chooses the display (JSON lines with `json`, a bar when standard output is a terminal,
// else a line per change), reads answers to the engine's alerts from standard input, prints the
// outcome and turns it into the exit status (StovaneRunOutcome). A run this process launched is
// followed to its own end: the daemon's record of that launch (StovaneRunRecord) says whether it is
// held, and how it ended once its engine is gone, however quickly that was.
// Owns nothing; the command line's thread; does not throw (failures are reported on `err`).

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "Paths.h"
#include "StovaneRunOutcome.h"

#include "StovaneProgressView.h"

class MessagePortError;
class QarvDaemonCommunicationManager;

class StovaneFollowSession {
 public:
  // The name this process gives itself at the engine's port, one per process ("stovane follow
  // 1234"), so that the engine waits at the end of a run until each follower saw the end.
  static std::string clientName(const std::string& command);
  // For the commands that send the engine a request: says why it failed (no run going, or the
  // engine not reachable) and answers the exit status, 1.
  static int engineRequestFailed(const MessagePortError& failure, std::ostream& err);

  StovaneFollowSession(const Paths& paths, QarvDaemonCommunicationManager& daemon) : paths_(paths), daemon_(daemon) {}

  // The exit status: the outcome's, or 1 when no run is going or the engine cannot be followed.
  int follow(bool json, std::ostream& out, std::ostream& err);
  // Follows the first launch of `scriptPath` after serial `after` (the one this process made).
  int followLaunch(const std::string& scriptPath, std::uint64_t after, bool json, std::ostream& out,
                   std::ostream& err);

  // Once the engine's end was seen, how long the daemon's record may take to tell it too.
  static constexpr std::chrono::milliseconds kRecordSettling{15000};

  // The display of a followed run: JSON lines with `json`, a bar on a terminal, else a line per change.
  static std::unique_ptr<StovaneProgressView> makeView(bool json, std::ostream& out, std::ostream& err);

  // Whether the daemon says a run is going; false when it does not answer.
  static bool runGoing(QarvDaemonCommunicationManager& daemon);

 private:
  void takeUndecidedConflicts(StovaneRunOutcome& outcome, const std::string& scriptPath);

  const Paths& paths_;
  QarvDaemonCommunicationManager& daemon_;
};
