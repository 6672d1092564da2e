#pragma once
// What the main controller asks of the script controller of a run (one per script kind): build the
// preflights, check deletions and space, produce the copy executor, finish the destination,
// unmount what the run mounted, and hand over the clean-up actions of a stopped run.
//
// Owned by the main controller for the life of the run. Threads: the run thread, except
// isOptical(), which the message thread also reads. The run-phase operations throw
// QarvCopyObjectException for failures that end the run.

#include <cstddef>
#include <deque>
#include <memory>

#include "QarvErrorNumber.h"
#include "QarvRunAction.h"
#include "QarvRunCopyExecutor.h"
#include "QarvRunPreflight.h"

class QarvRunScriptController {
 public:
  using PreflightQueue = std::deque<std::unique_ptr<QarvRunPreflight>>;
  using CleanupActions = std::deque<std::unique_ptr<QarvRunAction>>;

  virtual ~QarvRunScriptController() = default;

  // Builds the storage objects and appends one preflight per source to `preflights`.
  virtual void prepare(PreflightQueue& preflights) = 0;
  // After the preflights: may ask the user to confirm many deletions and stop the run.
  virtual void preflightEnded() = 0;
  // Throws error 3050 (or another number) when the destination lacks room.
  virtual void checkAvailableSize() = 0;
  virtual std::unique_ptr<QarvRunCopyExecutor> prepareCopyPhase() = 0;
  virtual void runFinished() = 0;
  virtual void unmountMountedDrives() = 0;
  // Only for runs that were neither stopped nor failed: post-run applications and bookkeeping.
  virtual void finish() = 0;

  // Whether the run writes optical media (its stop confirmation differs).
  virtual bool isOptical() const = 0;
  // Whether the user chose to ignore this error number for the script.
  virtual bool getIgnoreError(QarvErrorNumber number) const = 0;
  // Number of actions planned so far.
  virtual std::size_t plannedActionCount() const = 0;
  // Actions that undo the run's preparations, queued in order; run last first when stopped.
  virtual CleanupActions& cleanupActions() = 0;
};
