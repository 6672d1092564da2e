#include "QarvUtilStatistics.h"

#include <chrono>
#include <limits>

#include "QarvObjectAction.h"

namespace {

std::atomic<QarvUtilStatistics*> sSharedInstance{nullptr};

PlistDate wallClockNow() {
  using namespace std::chrono;
  return PlistDate::fromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
}

std::uint32_t sumOf(const QvActionCountByKind& a, const QvActionCountByKind& b) { return a.total() + b.total(); }

std::int64_t asNumber(const std::atomic<std::uint64_t>& bytes) { return static_cast<std::int64_t>(bytes.load()); }

}  // namespace

QarvUtilStatistics::QarvUtilStatistics(const Clock& clock) : clock_(clock), startDate_(wallClockNow()) {
  indeterminatePhaseStart_ = clock_.now();
  sSharedInstance = this;
}

QarvUtilStatistics::~QarvUtilStatistics() {
  QarvUtilStatistics* self = this;
  sSharedInstance.compare_exchange_strong(self, nullptr);
}

QarvUtilStatistics* QarvUtilStatistics::sharedInstance() { return sSharedInstance; }

QvActionCountByKind QarvUtilStatistics::read(const Counters& counters) {
  QvActionCountByKind record;
  for (std::size_t i = 0; i < QvActionCounterCount; ++i) record.counts[i] = counters[i].load();
  return record;
}

void QarvUtilStatistics::increment(Counters& counters, const QarvObjectAction& action) {
  if (auto counter = action.itemToUpdateForActionCountByKind()) ++counters[static_cast<std::size_t>(*counter)];
}

void QarvUtilStatistics::accountPlannedAction(const QarvObjectAction& action) {
  std::lock_guard hold(lock_);
  ++numberOfActions_;
  if (!action.shouldCountInStats()) return;
  if (action.isToRight()) {
    sizeToDeleteRight_ += action.sizeDeleted();
    sizeToCopyRight_ += action.sizeToCopy();
  } else {
    sizeToDeleteLeft_ += action.sizeDeleted();
    sizeToCopyLeft_ += action.sizeToCopy();
  }
  increment(action.isThisActionDoneOnDirectories() ? actionsToDoOnDirectories_ : actionsToDoOnFile_, action);
}

void QarvUtilStatistics::setNumberOfActions(std::uint64_t count) {
  std::lock_guard hold(lock_);
  numberOfActions_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// Copied bytes are filed by the side they were read from: a copy towards the destination counts
// under the left side.
void QarvUtilStatistics::accountDoneAction(const QarvObjectAction& action, bool alsoFailed) {
  const bool onFolders = action.isThisActionDoneOnDirectories();
  std::lock_guard hold(lock_);
  (action.isToRight() ? sizeCopiedLeft_ : sizeCopiedRight_) += action.sizeCopied();
  increment(onFolders ? actionsDoneOnDirectories_ : actionsDoneOnFile_, action);
  if (alsoFailed) increment(onFolders ? errorDoneOnDirectories_ : errorDoneOnFile_, action);
}

void QarvUtilStatistics::accountFailedAction(const QarvObjectAction& action, bool countFailure) {
  const std::uint64_t toCopy = action.sizeToCopy();
  const std::uint64_t copied = action.sizeCopied();
  const std::uint64_t lost = toCopy > copied ? toCopy - copied : 0;
  std::lock_guard hold(lock_);
  (action.isToRight() ? sizeOfErrorsOnRight_ : sizeOfErrorsOnLeft_) += lost;
  if (countFailure)
    increment(action.isThisActionDoneOnDirectories() ? errorDoneOnDirectories_ : errorDoneOnFile_, action);
}

void QarvUtilStatistics::addUnfinishedCopied(std::uint64_t bytes) {
  std::lock_guard hold(lock_);
  sizeOfUnfinishedActionsCopied_ += bytes;
}

void QarvUtilStatistics::removeUnfinishedCopied(std::uint64_t bytes) {
  std::lock_guard hold(lock_);
  const std::uint64_t held = sizeOfUnfinishedActionsCopied_;
  sizeOfUnfinishedActionsCopied_ = held > bytes ? held - bytes : 0;
}

void QarvUtilStatistics::startIndeterminatePhase() {
  std::lock_guard hold(lock_);
  const Clock::TimePoint now = clock_.now();
  if (indeterminatePhaseStart_) indeterminateTime_ += std::chrono::duration<double>(now - *indeterminatePhaseStart_).count();
  indeterminatePhaseStart_ = now;
}

void QarvUtilStatistics::stopIndeterminatePhase() {
  std::lock_guard hold(lock_);
  if (!indeterminatePhaseStart_) return;
  indeterminateTime_ += std::chrono::duration<double>(clock_.now() - *indeterminatePhaseStart_).count();
  indeterminatePhaseStart_.reset();
}

bool QarvUtilStatistics::isIndeterminatePhase() const {
  std::lock_guard hold(lock_);
  return indeterminatePhaseStart_.has_value();
}

double QarvUtilStatistics::indeterminateSecondsLocked() const {
  double seconds = indeterminateTime_;
  if (indeterminatePhaseStart_) seconds += std::chrono::duration<double>(clock_.now() - *indeterminatePhaseStart_).count();
  return seconds;
}

double QarvUtilStatistics::percentageDone(std::uint64_t currentCopied) const {
  std::lock_guard hold(lock_);
  return percentageDoneLocked(currentCopied);
}

double QarvUtilStatistics::percentageDoneLocked(std::uint64_t currentCopied) const {
  const std::uint32_t planned = sumOf(read(actionsToDoOnFile_), read(actionsToDoOnDirectories_));
  const std::uint32_t ended = sumOf(read(actionsDoneOnFile_), read(actionsDoneOnDirectories_)) +
                              sumOf(read(errorDoneOnFile_), read(errorDoneOnDirectories_));
  const auto total = static_cast<std::uint64_t>(planned * kBytesPerAction +
                                                static_cast<double>(sizeToCopyLeft_ + sizeToCopyRight_));
  if (total == 0) return 0.0;
  auto done = static_cast<std::uint64_t>(
      ended * kBytesPerAction + static_cast<double>(sizeCopiedLeft_ + sizeCopiedRight_ + sizeOfErrorsOnLeft_ +
                                                    sizeOfErrorsOnRight_ + sizeOfUnfinishedActionsCopied_));
  done += currentCopied;
  return static_cast<double>(done) / static_cast<double>(total);
}

PlistDict QarvUtilStatistics::copyPropertyListValue(std::uint64_t currentCopied) const {
  std::lock_guard hold(lock_);
  return PlistDict{
      {"startDate", startDate_},
      {"isIndeterminatePhase", indeterminatePhaseStart_.has_value()},
      {"indeterminateTime", indeterminateSecondsLocked()},
      {"numberOfScannedFiles", static_cast<std::int32_t>(numberOfScannedFiles_.load())},
      {"numberOfScannedDirectories", static_cast<std::int32_t>(numberOfScannedDirectories_.load())},
      {"actionsToDoOnFile", read(actionsToDoOnFile_).copyPropertyListValue()},
      {"actionsToDoOnDirectories", read(actionsToDoOnDirectories_).copyPropertyListValue()},
      {"actionsDoneOnFile", read(actionsDoneOnFile_).copyPropertyListValue()},
      {"actionsDoneOnDirectories", read(actionsDoneOnDirectories_).copyPropertyListValue()},
      {"errorDoneOnFile", read(errorDoneOnFile_).copyPropertyListValue()},
      {"errorDoneOnDirectories", read(errorDoneOnDirectories_).copyPropertyListValue()},
      {"sizeToCopyLeft", asNumber(sizeToCopyLeft_)},
      {"sizeToCopyRight", asNumber(sizeToCopyRight_)},
      {"sizeToDeleteLeft", asNumber(sizeToDeleteLeft_)},
      {"sizeToDeleteRight", asNumber(sizeToDeleteRight_)},
      {"sizeCopiedLeft", asNumber(sizeCopiedLeft_)},
      {"sizeCopiedRight", asNumber(sizeCopiedRight_)},
      {"sizeOfUnfinishedActionsCopied", asNumber(sizeOfUnfinishedActionsCopied_)},
      {"sizeOfErrorsOnLeft", asNumber(sizeOfErrorsOnLeft_)},
      {"sizeOfErrorsOnRight", asNumber(sizeOfErrorsOnRight_)},
      {"numberOfActions", static_cast<std::int32_t>(numberOfActions_.load())},
      {"percentageDone", percentageDoneLocked(currentCopied)},
  };
}
