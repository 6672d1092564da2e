#pragma once
// How a run ended, as the command line reports it: finished, finished with failed items, failed
// with an error, stopped by the user (error 5000), not known because the engine went away before
// it published its end, or held: not started, waiting for an administrator to confirm it.
// A synchronisation's conflicts left undecided (error 12002) are named by path after the summary.
// Exit statuses: 0 finished without failed items, 1 failed, stopped or unknown, 3 finished but some
// items failed or conflicts were left undecided, 4 held (2 is the command line's own "wrong usage").
// A plain value; any thread; does not throw beyond std::bad_alloc.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "QarvError.h"
#include "StovaneRunProgress.h"

class StovaneRunOutcome {
 public:
  enum class Kind { Finished, Failed, Stopped, Unknown, Held };

  static constexpr int kFinishedWithErrors = 3;
  static constexpr int kHeld = 4;

  static StovaneRunOutcome fromProgress(const StovaneRunProgress& progress);
  // The engine is gone and its last update still said "running"; `itemErrors` from that update.
  static StovaneRunOutcome unknown(std::uint64_t itemErrors);
  // The run waits for administrator rights; `confirmation` says what starts it.
  static StovaneRunOutcome held(std::string confirmation);

  Kind kind() const { return kind_; }
  const std::optional<QarvError>& error() const { return error_; }
  std::uint64_t itemErrors() const { return itemErrors_; }
  // How long the run took, when known; the summary then says it.
  void setElapsed(double seconds) { elapsed_ = seconds; }
  // The undecided conflicts a run's results name ("undecidedConflicts": one dictionary per
  // conflict with the "source" and "destination" items' URLs).
  void takeUndecidedConflicts(const PlistDict& results);
  const std::vector<std::string>& undecidedConflicts() const { return undecided_; }

  // One line for the user, e.g. "The run was stopped (error 5000); 0 items failed. 3 items (1.2 MiB)
  // copied in 0:07.", then a line per undecided conflict.
  std::string summary() const;
  int exitStatus() const;
  // {"outcome": "finished"|"failed"|"stopped"|"unknown"|"held", "errors": n, "error": number,
  //  "copiedItems": n, "copiedBytes": n, "undecidedConflicts": [path...], "message": text}.
  PlistDict toPlist() const;

 private:
  StovaneRunOutcome(Kind kind, std::optional<QarvError> error, std::uint64_t itemErrors)
      : kind_(kind), error_(std::move(error)), itemErrors_(itemErrors) {}

  Kind kind_;
  std::optional<QarvError> error_;
  std::uint64_t itemErrors_;
  std::optional<std::uint64_t> itemsCopied_;
  std::optional<std::uint64_t> bytesCopied_;
  std::optional<double> elapsed_;
  std::string confirmation_;
  std::vector<std::string> undecided_;
};
