#include "QarvPreflight.h"

#include <algorithm>
#include <chrono>

#include "QarvActionQueue.h"
#include "QarvFixupResourceForksAction.h"
#include "QarvObjectAction.h"
#include "QarvObjectActionRemoveLeftover.h"
#include "QarvObjectActionSetDirInfo.h"
#include "QarvObjectActionUnknown.h"
#include "QarvPendingDeletionMarks.h"
#include "QarvRunControl.h"
#include "QarvTemporaryName.h"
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
// Right folders asked of the lister ahead of their turn, so that small folders do not cost a
// hand-off between threads each.
constexpr std::size_t kListingLookahead = 16;
// Listed pairs queued before the comparison is woken while more listings follow: it works through
// a few at each wake-up instead of sleeping after every small folder.
constexpr std::size_t kCompareWakeBatch = 8;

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
  notifyEveryoneLocked();
  return taken;
}

void QarvPreflight::notifyEveryoneLocked() {
  browseChanged_.notify_all();
  compareChanged_.notify_all();
  idleChanged_.notify_all();
}

void QarvPreflight::notifyIfFinishedLocked() {
  if (finishedLocked()) idleChanged_.notify_all();
}

void QarvPreflight::launchThreads() {
  rightLister_.start();
  browseThread_ = std::thread([this] { browseThread(); });
  compareThread_ = std::thread([this] { compareThread(); });
}

void QarvPreflight::stopThreads() {
  {
    std::lock_guard hold(mutex_);
    terminated_ = true;
    notifyEveryoneLocked();
  }
  if (browseThread_.joinable()) browseThread_.join();
  if (compareThread_.joinable()) compareThread_.join();
  rightLister_.terminate();
  prefetched_.clear();
}

bool QarvPreflight::finishedLocked() const {
  return (browseQueue_.empty() && compareQueue_.empty()) || isStopped() || browseError_ || compareError_;
}

std::int16_t QarvPreflight::preflightFolderQ() {
  for (;;) {
    {
      std::unique_lock hold(mutex_);
      while (!finishedLocked()) idleChanged_.wait_for(hold, kStopPollInterval);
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
      // Nothing more is listed for now: the comparison takes what is queued without waiting for a
      // batch.
      compareChanged_.notify_all();
      notifyIfFinishedLocked();
      browseChanged_.wait_for(hold, kStopPollInterval);
      continue;
    }
    BrowseFolderThreadQData& record = *browseQueue_.front();
    requestListingsAheadLocked();
    hold.unlock();
    try {
      browse(record);
      pauseIfNeeded();
    } catch (const QarvCopyObjectException& exception) {
      hold.lock();
      browseError_ = exception;
      notifyEveryoneLocked();
      return;
    }
    hold.lock();
    browseQueue_.pop_front();
    // Room in the browse queue for a comparison waiting to queue folders.
    compareChanged_.notify_all();
    notifyIfFinishedLocked();
  }
}

void QarvPreflight::compareThread() {
  std::unique_lock hold(mutex_);
  for (;;) {
    if (terminated_ || browseError_ || compareError_) return;
    if (compareQueue_.empty() || isStopped()) {
      notifyIfFinishedLocked();
      compareChanged_.wait_for(hold, kStopPollInterval);
      continue;
    }
    CompareFolderThreadQData& record = *compareQueue_.front();
    hold.unlock();
    try {
      compare(record);
    } catch (const QarvCopyObjectException& exception) {
      hold.lock();
      compareError_ = exception;
      notifyEveryoneLocked();
      return;
    }
    hold.lock();
    itemsAwaitingComparison_ -= compareQueue_.front()->queuedItems;
    compareQueue_.pop_front();
    // Room in the comparison's queue for a browse thread waiting to queue a listing.
    browseChanged_.notify_all();
    notifyIfFinishedLocked();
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
      compareChanged_.wait_for(hold, kStopPollInterval);
  }
  browseQueue_.push_back(std::move(record));
  browseChanged_.notify_all();
}

void QarvPreflight::pushBrowsedDirectory(std::unique_ptr<CompareFolderThreadQData> record) {
  const std::size_t items = record->queuedItems = record->leftContent.size() + record->rightContent.size();
  std::unique_lock hold(mutex_);
  const bool onBrowseThread = std::this_thread::get_id() == browseThread_.get_id();
  if (onBrowseThread) {
    const bool waits =
        !compareQueue_.empty() && itemsAwaitingComparison_ + items > kMaxItemsAwaitingComparison;
    if (waits) {
      // A comparison waiting for room in the browse queue may go past its bound meanwhile.
      browseWaitsForRoom_ = true;
      compareChanged_.notify_all();
    }
    while (!compareQueue_.empty() && itemsAwaitingComparison_ + items > kMaxItemsAwaitingComparison &&
           !waitsAreOverLocked())
      browseChanged_.wait_for(hold, kStopPollInterval);
    browseWaitsForRoom_ = false;
  }
  itemsAwaitingComparison_ += items;
  compareQueue_.push_back(std::move(record));
  // The browse queue still holds the pair being browsed: with more behind it, the browse thread
  // queues the next listing at once.
  const bool moreFollow = onBrowseThread && browseQueue_.size() > 1;
  if (!moreFollow || compareQueue_.size() >= kCompareWakeBatch) compareChanged_.notify_all();
}

void QarvPreflight::requestListingsAheadLocked() {
  const std::size_t ahead = std::min(browseQueue_.size(), kListingLookahead);
  for (std::size_t i = 0; i < ahead; ++i) {
    const QarvFSObjectRef& folder = browseQueue_[i]->right;
    if (!folder || prefetched_.contains(folder.get()) || !folder->exists()) continue;
    prefetched_.emplace(folder.get(), rightLister_.request(folder));
  }
}

std::optional<QarvCopyObjectException> QarvPreflight::listBothSides(CompareFolderThreadQData& record,
                                                                    bool removeLeftoversOnRight) {
  bool right = record.right && record.right->exists();
  bool left = record.left && record.left->exists();
  std::shared_ptr<QarvPreflightLister::Listing> rightListing;
  if (right) {
    if (auto ahead = prefetched_.find(record.right.get()); ahead != prefetched_.end()) {
      rightListing = std::move(ahead->second);
      prefetched_.erase(ahead);
    } else {
      rightListing = rightLister_.request(record.right);
    }
  }
  // The left side is listed on this thread meanwhile.
  std::optional<QarvCopyObjectException> leftError;
  if (left) {
    try {
      record.left->getDirectoryContent(record.leftContent, true, nullptr);
    } catch (const QarvCopyObjectException& exception) {
      leftError = exception;
    }
  }
  if (right) {
    rightLister_.await(*rightListing);
    // A side that cannot be listed is never taken for an empty one: the pair is reported and not
    // compared, so nothing under it is deleted or replaced.
    if (rightListing->error) return rightListing->error;
    record.rightContent = std::move(rightListing->content);
  }
  if (leftError) return leftError;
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
    if (!QarvTemporaryName::isTemporaryName(item->getName())) return false;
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
