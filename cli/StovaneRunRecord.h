#pragma once
// The daemon's word on one launch of a script (request 4206): its serial, whether it is held for
// administrator rights, running or ended, and the results of an ended run. A command that
// launches a script reads the serial first, then waits for the first launch after it: its own.
// A plain value. The command line's thread. fetch() and waitForEnd() throw MessagePortError when
// the daemon stops answering.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "PlistValue.h"
#include "StovaneRunOutcome.h"

class QarvDaemonCommunicationManager;

class StovaneRunRecord {
 public:
  enum class State { None, Held, Running, Ended };

  static constexpr std::chrono::milliseconds kPollInterval{200};

  // The first launch of `path` with a serial above `after`, else the latest; State::None with
  // serial 0 when the daemon knows no launch of it (or does not tell this user).
  static StovaneRunRecord fetch(QarvDaemonCommunicationManager& daemon, const std::string& path,
                                std::uint64_t after = 0);
  // Polls until the first launch after `after` is held or has ended, for at most `patience`, or
  // until the daemon knows no such launch; the last record read.
  static StovaneRunRecord waitForEnd(QarvDaemonCommunicationManager& daemon, const std::string& path,
                                     std::uint64_t after,
                                     std::chrono::milliseconds patience = std::chrono::milliseconds::max());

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
