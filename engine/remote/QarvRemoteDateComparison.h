#pragma once
// Tells whether a server item and a local item differ, from what listings show: their kind, size
// and modification time. A size difference is always a change. MLSD times are exact UTC and
// compare within 2 seconds. Long and DOS listings (FTP LIST, SFTP) show the server's own
// wall-clock time to the minute; once the server's offset from UTC is learned, from one item
// whose exact time is known too, they compare within 60 seconds (and within 60 seconds of one
// hour off, which is what a daylight-saving change between the two dates gives). Only when the
// offset cannot be learned do the coarse rules hold: within one hour, and for items listed with
// a day only, the same calendar day.
//
// One per run, shared by the objects of the run's server. Any thread: learning and comparing
// are guarded by one lock. Never throws.

#include <time.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "QarvFSObjectTypes.h"
#include "QarvRemoteListingParser.h"

class QarvRemoteDateComparison {
 public:
  static constexpr double kExactTolerance = 2;
  static constexpr double kMinuteTolerance = 60;
  static constexpr double kUnknownOffsetTolerance = 3600;
  // Offsets from UTC beyond this are no time zone; zones are whole quarters of an hour.
  static constexpr std::int64_t kLargestOffset = 14 * 3600;
  static constexpr std::int64_t kOffsetStep = 15 * 60;

  struct RemoteSide {
    QarvRemoteListingTime modified;
    std::uint64_t size = 0;
    bool isDirectory = false;
  };
  struct LocalSide {
    timespec modified{};
    std::uint64_t size = 0;
    bool isDirectory = false;
  };

  // True while server-local times cannot be compared finely and learning has not been tried.
  bool wantsOffset() const;
  // Learns the server's offset from one item's listed time (to the minute) and its exact UTC
  // time. Answers whether it was learned; a failure makes the coarse rules hold for the run.
  bool learnOffset(const QarvRemoteListingTime& listed, std::int64_t exactSeconds);
  // No item's exact time could be had: the coarse rules hold for the run.
  void learningFailed();
  std::optional<std::int64_t> offset() const;

  // The remote item is the left side, the local one the right side.
  QarvCompareResult compare(const RemoteSide& remote, const LocalSide& local) const;

 private:
  enum class State { NotTried, Learned, Failed };
  mutable std::mutex lock_;
  State state_ = State::NotTried;
  std::int64_t offset_ = 0;
};
