/*
 * Deletes a destination folder and all its content in one call, wrapped in an indeterminate
 * statistics phase.
 */
#include "QarvObjectActionDeleteRightRecursive.h"

#include "QarvUtilStatistics.h"

namespace {

// Opens an indeterminate phase of the run's statistics for its lifetime.
class IndeterminatePhase {
 public:
  // The destructor stops the phase, so it closes even when removeDir throws; without shared
  // statistics the guard does nothing.
  IndeterminatePhase() : statistics_(QarvUtilStatistics::sharedInstance()) {
    if (statistics_) statistics_->startIndeterminatePhase();
  }
  ~IndeterminatePhase() {
    if (statistics_) statistics_->stopIndeterminatePhase();
  }
  // The guard cannot be copied, so the phase is stopped exactly once.
  IndeterminatePhase(const IndeterminatePhase&) = delete;
  IndeterminatePhase& operator=(const IndeterminatePhase&) = delete;

 private:
  QarvUtilStatistics* statistics_;
};

}  // namespace

void QarvObjectActionDeleteRightRecursive::internalRun() {
  if (!getInfoRight()) throw QarvFSObjectError(QarvErrorItemNotDeleted, nullptr);
  IndeterminatePhase phase;
  getInfoRight()->removeDir(this, true);
}
