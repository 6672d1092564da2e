#pragma once
// The comparison of one source tree (left) with one destination tree (right). The browse thread
// lists the left folder of a pair while a lister thread lists the right ones of the next pairs,
// and queues the listed pairs; a compare thread matches the two sorted listings by name in one pass
// and lets the strategy of the subclass decide per pair, filing actions into the run's action
// queue. Both queues are first in, first out, so the trees are walked breadth first. The work is
// finished when both queues are empty at once: a folder is queued for browsing before the record
// that caused it is removed, so that never happens while work remains. Both queues are bounded,
// so memory stays flat when listing outpaces comparing.
//
// Owns its three threads and the queued records; holds one reference on each root. Threads: the
// constructor, run() and stopThreads() on the run thread; browse() and compare() on the workers;
// the user events from the message thread. Throws QarvCopyObjectException: the constructor 10000
// for a source that cannot go to that destination; run() a fatal error met by a worker.
// The roots may file work for the end of the run (QarvFollowUpActions) when the comparison is made.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "QarvFSObjectInfo.h"
#include "QarvPreflightContext.h"
#include "QarvPreflightLister.h"
#include "QarvPreflightRecords.h"
#include "QarvRunPreflight.h"
#include "QarvUserEventGate.h"

class QarvObjectAction;

class QarvPreflight : public QarvRunPreflight, protected QarvFollowUpActions {
 public:
  // The status run() answers when the run was told to stop.
  static constexpr std::int16_t kStoppedStatus = 4001;

  QarvPreflight(QarvFSObjectInfo* source, QarvFSObjectInfo* destination, QarvPreflightContext& context);
  ~QarvPreflight() override;
  QarvPreflight(const QarvPreflight&) = delete;
  QarvPreflight& operator=(const QarvPreflight&) = delete;

  // QarvRunPreflight: the base only starts the threads; strategies handle the roots and wait.
  void run() override;
  void stopThreads() override;
  // The status of the last run(): 0, or kStoppedStatus.
  std::int16_t status() const { return status_; }

  // QarvUserEventHandler
  void pauseEvent() override { gate_.pauseEvent(); }
  void resumeEvent() override { gate_.resumeEvent(); }
  void skipEvent() override { gate_.skipEvent(); }
  bool stopEvent() override;
  void pauseIfNeeded() override { gate_.pauseIfNeeded(); }
  bool isSkipped() const override { return gate_.isSkipped(); }

 protected:
  virtual void browse(BrowseFolderThreadQData& record) = 0;
  virtual void compare(CompareFolderThreadQData& record) = 0;

  void launchThreads();
  // Waits until every queued folder is compared; throws a worker's fatal error; answers 4001
  // when the run was told to stop, 0 otherwise.
  std::int16_t preflightFolderQ();
  // Files the action in the run's queue by its weight and announces it. Null is ignored.
  void pushAction(std::unique_ptr<QarvObjectAction> action);
  // A fatal error is thrown on; another becomes an Unknown action for the pair.
  virtual void appendPreflightActionError(const QarvCopyObjectException& error, QarvFSObjectInfo* left,
                                          QarvFSObjectInfo* right);
  // Asked each time both work queues have run empty; false when the strategy queued more work
  // (held back until the walk ended) and the wait goes on.
  virtual bool shouldFinishPreflightFolderQ() { return true; }
  // A folder pair was compared and something was filed meanwhile: reset the folder's dates
  // after its content is written, unless its deletion is planned.
  virtual void hasFinishedDirectory(QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  void performPreparationActionOn(QarvFSObjectRef& item);
  // Passes an item met below the roots through the run's filters: returns when it takes part,
  // throws 13000 or 13002 when it is left out, or its error when the run's user cannot read it.
  void filter(QarvFSObjectInfo* item);
  // QarvFollowUpActions: filed and announced like any planned action.
  void fileResourceForkFixup(QarvFSObjectInfo* folder) override;
  // Queues a folder pair for listing.
  void pushContentOfDirectory(std::unique_ptr<BrowseFolderThreadQData> record);
  // Lists the record's two folders at once into its lists (those that exist); answers the
  // listing failure, the right side's first, or none. This system's temporary items (copies cut
  // short before they took their name) are taken out of both lists: they are never copied, and
  // with `removeLeftoversOnRight` (the right folder is the one being written) they are deleted.
  std::optional<QarvCopyObjectException> listBothSides(CompareFolderThreadQData& record,
                                                       bool removeLeftoversOnRight);
  // Takes this system's temporary items out of a listing of a folder being written and plans
  // their removal.
  void removeTemporaryItems(std::vector<QarvFSObjectRef>& content);
  // Queues a listed pair for comparison.
  void pushBrowsedDirectory(std::unique_ptr<CompareFolderThreadQData> record);

  bool isStopped() const { return context_.control.isStopped(); }
  void countScanned(QarvFSObjectInfo* item);
  bool actionFiled() const { return actionFiled_; }
  // The folder pair needs its end-of-folder work though nothing was filed for it.
  void raiseActionFiled() { actionFiled_ = true; }
  void clearActionFiled() { actionFiled_ = false; }
  QarvPreflightContext& context() const { return context_; }
  QarvFSObjectInfo* source() const { return source_.get(); }
  QarvFSObjectInfo* destination() const { return destination_.get(); }

 private:
  static std::vector<QarvFSObjectRef> takeTemporaryItems(std::vector<QarvFSObjectRef>& content);
  void browseThread();
  void compareThread();
  bool finishedLocked() const;
  // Asks the lister for the right folders of the pairs at the head of the browse queue.
  void requestListingsAheadLocked();
  void notifyEveryoneLocked();
  // Wakes the run thread once both queues are empty (or the walk ended otherwise).
  void notifyIfFinishedLocked();
  // A stop, an end or a worker's failure: no wait for room in a queue goes on.
  bool waitsAreOverLocked() const;

  QarvPreflightContext& context_;
  QarvFSObjectRef source_;
  QarvFSObjectRef destination_;
  QarvUserEventGate gate_;
  QarvPreflightLister rightLister_{true};
  // The right folders' listings asked ahead, by folder; the browse thread's alone. Each listing
  // holds its folder, so no key outlives its object.
  std::unordered_map<QarvFSObjectInfo*, std::shared_ptr<QarvPreflightLister::Listing>> prefetched_;

  // Guards both queues and the workers' errors. Each waiter has its own condition, so that a
  // folder passing from one queue to the other wakes only the thread that has work from it:
  // `browseChanged_` the browse thread (work, or room in the comparison's queue),
  // `compareChanged_` the compare thread (work, or room in the browse queue), `idleChanged_` the
  // run thread waiting for the end of the walk.
  std::mutex mutex_;
  std::condition_variable browseChanged_;
  std::condition_variable compareChanged_;
  std::condition_variable idleChanged_;
  std::deque<std::unique_ptr<BrowseFolderThreadQData>> browseQueue_;
  std::deque<std::unique_ptr<CompareFolderThreadQData>> compareQueue_;
  std::optional<QarvCopyObjectException> browseError_;
  std::optional<QarvCopyObjectException> compareError_;
  bool terminated_ = false;
  // Both queues are bounded (by listed items awaiting comparison, by folders awaiting listing);
  // the browse thread waiting for room lets the comparison past its own bound, so neither waits
  // on the other at once.
  std::size_t itemsAwaitingComparison_ = 0;
  bool browseWaitsForRoom_ = false;

  std::thread browseThread_;
  std::thread compareThread_;
  std::atomic<bool> actionFiled_{false};
  std::int16_t status_ = 0;
};
