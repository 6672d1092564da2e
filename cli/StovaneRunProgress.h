#pragma once
// What a progress display needs from one engine update (the "UPDT" reply): the run's state, items
// and bytes done of the total, failed items, the share of work done, the current item, whether the
// run is paused, and the error that ended it. The same figures come from the results of a run
// that ended (the engine's statistics and "Error", as the daemon's run record keeps them).
// Reading is lenient: a missing or mistyped key counts as absent, so an update from an engine
// mid-run never makes the display fail.
// A plain value; any thread; fromUpdate and fromResults do not throw.

#include <cstdint>
#include <optional>
#include <string>

#include "PlistValue.h"
#include "QarvError.h"

class StovaneRunProgress {
 public:
  // The engine's "state" values.
  enum class State { Stopped = 0, Running = 1, Failed = 2, Finished = 3 };

  static StovaneRunProgress fromUpdate(const PlistDict& update);
  // An ended run: finished without "Error", else stopped (error 5000) or failed.
  static StovaneRunProgress fromResults(const PlistDict& results);

  State state = State::Running;
  std::uint64_t itemsTotal = 0;   // planned actions counted in the statistics
  std::uint64_t itemsDone = 0;    // of those, ended (done or failed)
  std::uint64_t itemErrors = 0;   // failed actions
  std::uint64_t bytesTotal = 0;   // bytes to copy
  std::uint64_t bytesDone = 0;    // bytes copied or given up, the current item's included
  std::uint64_t itemsCopied = 0;  // actions done without error
  std::uint64_t bytesCopied = 0;  // bytes of finished copies
  double fraction = 0;            // share of the whole run done, 0 to 1 ("percentageDone")
  bool indeterminate = false;     // a phase whose progress cannot be measured
  bool paused = false;
  std::string currentItem;        // what the run works on now, in words; may be empty
  std::string scriptName;
  std::string scriptPath;         // the script file the engine runs, when the update names it
  std::optional<QarvError> fatalError;  // the error that ended the run (state Failed or Stopped)

  bool ended() const { return state != State::Running; }
};
