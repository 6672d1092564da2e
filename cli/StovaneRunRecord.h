#pragma once
// The daemon's word on one launch of a script (request 4206): its serial, whether it is held for
// administrator rights, running or ended, and the results of an ended run. A command that
// launches a script reads the serial first, then waits for the first launch after it: its own.
// A plain value. The command line's thread. fetch() and waitForEnd() throw MessagePortError when
// the daemon stops answering.
//
// waitForEnd() asks again when the daemon announces the end of a run on the bus, so the command
// learns the end as soon as the daemon does; it asks on a timer only as a back-stop.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "PlistValue.h"
#include "StovaneRunOutcome.h"

class Paths;
class QarvDaemonCommunicationManager;

class StovaneRunRecord {
 public:
  enum class State { None, Held, Running, Ended };

  // How often waitForEnd() asks without being told: often when the bus cannot be joined, else
  // seldom, for an announcement lost to a full queue.
  static constexpr std::chrono::milliseconds kPollInterval{200};
  static constexpr std::chrono::milliseconds kUnheardEndCheck{1000};

  // The first launch of `path` with a serial above `after`, else the latest; State::None with
  // serial 0 when the daemon knows no launch of it (or does not tell this user).
  static StovaneRunRecord fetch(QarvDaemonCommunicationManager& daemon, const std::string& path,
                                std::uint64_t after = 0);
  // Waits until the first launch after `after` is held or has ended, for at most `patience`, or
  // until the daemon knows no such launch; the last record read. `paths` names the bus the
  // daemon announces ends on; `unheardCheck` is the back-stop period when the bus is joined.
  static StovaneRunRecord waitForEnd(QarvDaemonCommunicationManager& daemon, const Paths& paths,
                                     const std::string& path, std::uint64_t after,
                                     std::chrono::milliseconds patience = std::chrono::milliseconds::max(),
                                     std::chrono::milliseconds unheardCheck = kUnheardEndCheck);

  std::uint64_t serial = 0;
  State state = State::None;
  // What starts a held run.
  std::string confirmation;
  // The engine's results of an ended run; none for a preview stopped at its table.
  std::optional<PlistDict> results;
  std::optional<double> elapsedSeconds;

  // A record of the launch after `after` that is held or ended.
  bool settled(std::uint64_t after) const { return serial > after && (state == State::Held || state == State::Ended); }
  // How a held or ended launch came out; nothing while it runs or when an ended one has no results.
  std::optional<StovaneRunOutcome> outcome() const;
};
