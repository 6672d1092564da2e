#include "QarvPreflight.h"

#include <chrono>

#include "QarvActionQueue.h"
#include "QarvFixupResourceForksAction.h"
#include "QarvLocalTemporaryItem.h"
#include "QarvObjectAction.h"
#include "QarvObjectActionRemoveLeftover.h"
#include "QarvObjectActionSetDirInfo.h"
#include "QarvObjectActionUnknown.h"
#include "QarvPendingDeletionMarks.h"
#include "QarvRunControl.h"
#include "QarvUtilFilterController.h"
#include "QarvUtilStatistics.h"

namespace {

// A stop may be raised straight on the run's flags; waits look at them this often.
constexpr std::chrono::milliseconds kStopPollInterval{100};
// Listed items waiting to be compared: past this the browse thread waits for the comparison, so
// the memory of a walk that outpaces it stays flat. One folder is always let through, however
// large, so that no folder waits forever.
constexpr std::size_t kMaxItemsAwaitingComparison = 8192;
// Folder pairs waiting to be listed: past this the comparison waits for the browse thread to
// catch up, unless that thread is itself waiting for the comparison.
constexpr std::size_t kMaxFoldersAwaitingListing = 1024;

}  // namespace

QarvPreflight::QarvPreflight(QarvFSObjectInfo* source, QarvFSObjectInfo* destination, QarvPreflightContext& context)
    : context_(context),
      source_(QarvFSObjectRef::retain(source)),
      destination_(QarvFSObjectRef::retain(destination)),
      gate_(context.control, context.statistics) {
  if (!source->isValidForSourceWithDestination(destination, *this))
    throw QarvFSObjectError(QarvErrorOperationFailed, source);
}

QarvPreflight::~QarvPreflight() { stopThreads(); }

void QarvPreflight::run() { launchThreads(); }

bool QarvPreflight::stopEvent() {
  bool taken = gate_.stopEvent();
  std::lock_guard hold(mutex_);
  changed_.notify_all();
  return taken;
}

void QarvPreflight::launchThreads() {
  leftLister_.start();
  rightLister_.start();
  browseThread_ = std::thread([this] { browseThread(); });
  compareThread_ = std::thread([this] { compareThread(); });
}

void QarvPreflight::stopThreads() {
  {
    std::lock_guard hold(mutex_);
    terminated_ = true;
    changed_.notify_all();
  }
  if (browseThread_.joinable()) browseThread_.join();
  if (compareThread_.joinable()) compareThread_.join();
  leftLister_.terminate();
  rightLister_.terminate();
}

bool QarvPreflight::finishedLocked() const {
  return (browseQueue_.empty() && compareQueue_.empty()) || isStopped() || browseError_ || compareError_;
}

std::int16_t QarvPreflight::preflightFolderQ() {
  for (;;) {
    {
      std::unique_lock hold(mutex_);
      while (!finishedLocked()) changed_.wait_for(hold, kStopPollInterval);
      if (browseError_) throw *browseError_;
      if (compareError_) throw *compareError_;
      if (isStopped()) break;
    }
    // Both workers are idle now: the strategy may queue what it held back without a lock.
    if (shouldFinishPreflightFolderQ()) break;
  }
  status_ = isStopped() ? kStoppedStatus : 0;
  return status_;
}

// Each worker keeps its record at the head of its queue while it works on it, so an empty queue
// means nothing pending and nothing in hand.
void QarvPreflight::browseThread() {
  std::unique_lock hold(mutex_);
  for (;;) {
    if (terminated_ || browseError_ || compareError_) return;
    if (browseQueue_.empty() || isStopped()) {
      changed_.notify_all();
      changed_.wait_for(hold, kStopPollInterval);
      continue;
    }
    BrowseFolderThreadQData& record = *browseQueue_.front();
    hold.unlock();
    try {
      browse(record);
      pauseIfNeeded();
    } catch (const QarvCopyObjectException& exception) {
      hold.lock();
      browseError_ = exception;
      changed_.notify_all();
      return;
    }
    hold.lock();
    browseQueue_.pop_front();
    changed_.notify_all();
  }
}

void QarvPreflight::compareThread() {
  std::unique_lock hold(mutex_);
  for (;;) {
    if (terminated_ || browseError_ || compareError_) return;
    if (compareQueue_.empty() || isStopped()) {
      changed_.notify_all();
      changed_.wait_for(hold, kStopPollInterval);
      continue;
    }
    CompareFolderThreadQData& record = *compareQueue_.front();
    hold.unlock();
    try {
      compare(record);
    } catch (const QarvCopyObjectException& exception) {
      hold.lock();
      compareError_ = exception;
      changed_.notify_all();
      return;
    }
    hold.lock();
    itemsAwaitingComparison_ -= compareQueue_.front()->queuedItems;
    compareQueue_.pop_front();
    changed_.notify_all();
  }
}

bool QarvPreflight::waitsAreOverLocked() const {
  return terminated_ || isStopped() || browseError_ || compareError_;
}

// Only the compare thread waits for room: the run thread queues the roots and, while both workers
// are idle, what a strategy held back; it must never wait on the comparison it is draining for.
void QarvPreflight::pushContentOfDirectory(std::unique_ptr<BrowseFolderThreadQData> record) {
  std::unique_lock hold(mutex_);
  if (std::this_thread::get_id() == compareThread_.get_id()) {
    while (browseQueue_.size() >= kMaxFoldersAwaitingListing && !browseWaitsForRoom_ && !waitsAreOverLocked())
      changed_.wait_for(hold, kStopPollInterval);
  }
  browseQueue_.push_back(std::move(record));
  changed_.notify_all();
}

void QarvPreflight::pushBrowsedDirectory(std::unique_ptr<CompareFolderThreadQData> record) {
  const std::size_t items = record->queuedItems = record->leftContent.size() + record->rightContent.size();
  std::unique_lock hold(mutex_);
  if (std::this_thread::get_id() == browseThread_.get_id()) {
    browseWaitsForRoom_ = true;
    changed_.notify_all();
    while (!compareQueue_.empty() && itemsAwaitingComparison_ + items > kMaxItemsAwaitingComparison &&
           !waitsAreOverLocked())
      changed_.wait_for(hold, kStopPollInterval);
    browseWaitsForRoom_ = false;
  }
  itemsAwaitingComparison_ += items;
  compareQueue_.push_back(std::move(record));
  changed_.notify_all();
}

std::optional<QarvCopyObjectException> QarvPreflight::listBothSides(CompareFolderThreadQData& record,
                                                                    bool removeLeftoversOnRight) {
  bool right = record.right && record.right->exists();
  bool left = record.left && record.left->exists();
  if (right) rightLister_.list(record.right.get(), &record.rightContent);
  if (left) leftLister_.list(record.left.get(), &record.leftContent);
  if (right) rightLister_.wait();
  if (left) leftLister_.wait();
  // A side that cannot be listed is never taken for an empty one: the pair is reported and not
  // compared, so nothing under it is deleted or replaced.
  if (right && rightLister_.error()) return rightLister_.error();
  if (left && leftLister_.error()) return leftLister_.error();
  takeTemporaryItems(record.leftContent);
  if (removeLeftoversOnRight)
    removeTemporaryItems(record.rightContent);
  else
    takeTemporaryItems(record.rightContent);
  return std::nullopt;
}

void QarvPreflight::removeTemporaryItems(std::vector<QarvFSObjectRef>& content) {
  for (QarvFSObjectRef& leftover : takeTemporaryItems(content))
    pushAction(std::make_unique<QarvObjectActionRemoveLeftover>(leftover.get()));
}

std::vector<QarvFSObjectRef> QarvPreflight::takeTemporaryItems(std::vector<QarvFSObjectRef>& content) {
  std::vector<QarvFSObjectRef> taken;
  std::erase_if(content, [&taken](QarvFSObjectRef& item) {
    if (!QarvLocalTemporaryItem::isTemporaryName(item->getName())) return false;
    taken.push_back(std::move(item));
    return true;
  });
  return taken;
}

void QarvPreflight::pushAction(std::unique_ptr<QarvObjectAction> action) {
  if (!action) return;
  QarvObjectAction& filed = *action;
  context_.queue.push(std::move(action));
  if (context_.announce) context_.announce(filed);
  actionFiled_ = true;
}

void QarvPreflight::fileResourceForkFixup(QarvFSObjectInfo* folder) {
  pushAction(std::make_unique<QarvFixupResourceForksAction>(folder));
}

void QarvPreflight::appendPreflightActionError(const QarvCopyObjectException& error, QarvFSObjectInfo* left,
                                               QarvFSObjectInfo* right) {
  if (error.isFatal()) throw error;
  pushAction(std::make_unique<QarvObjectActionUnknown>(left, right, error));
}

void QarvPreflight::hasFinishedDirectory(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  if (QarvPendingDeletionMarks::shared().isMarked(right)) return;
  pushAction(std::make_unique<QarvObjectActionSetDirInfo>(left, right));
}

void QarvPreflight::performPreparationActionOn(QarvFSObjectRef& item) {
  if (!context_.resolveAliases || !item) return;
  if (QarvFSObjectRef resolved = item->resolveAlisases()) item = std::move(resolved);
}

void QarvPreflight::filter(QarvFSObjectInfo* item) {
  if (context_.filters && item) context_.filters->filter(item);
}

void QarvPreflight::countScanned(QarvFSObjectInfo* item) {
  if (!context_.statistics) return;
  if (item->isDirectory())
    context_.statistics->addScannedDirectory();
  else
    context_.statistics->addScannedFile();
}
