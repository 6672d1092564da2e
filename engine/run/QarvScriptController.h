#pragma once
// Turns one script into a run: builds the storage objects of its sources and destination, one
// comparison per source, asks before many deletions, checks the destination's room, and produces
// the copy executor. It has the script's preparation application carried out before anything is
// compared, and after a completed run its post-execution application, then the after-run request
// (sleep, shut down, run another script) sent to the daemon. The kinds of scripts derive from it
// and choose the comparison strategy.
//
// Owns the run's action queue (and with it every planned action), the clean-up actions of a
// stopped run, the actions of the applications it had carried out and the storage objects it
// made; borrows the script, the run's flags, statistics, messenger (which accounts every planned
// and finished action), alerts and the daemon's after-run requests.
// Threads: the run thread; the comparison threads file into the queue. The run-phase operations
// throw QarvCopyObjectException: 2000 for a source or destination that cannot be reached, 10000
// for a source and destination that lie inside each other, 3050 for a lack of room, 4000 and 4001
// for a preparation or post-execution application that cannot be found or fails.

#include <memory>
#include <string>
#include <vector>

#include "QarvActionQueue.h"
#include "QarvCopyActionReporter.h"
#include "QarvCopyObject.h"
#include "QarvFSObjectInfo.h"
#include "QarvPreflightContext.h"
#include "QarvRunAlerts.h"
#include "QarvRunControl.h"
#include "QarvRunDaemonRequests.h"
#include "QarvRunScriptController.h"
#include "QarvRunVolumes.h"

class QarvFileSystemObject;
class QarvPostExecutionOptions;
class QarvScript;
class QarvUtilMessenging;
class QarvUtilStatistics;

// The parts of the run a script controller works with.
struct QarvScriptControllerParts {
  QarvRunControl& control;
  QarvUtilStatistics& statistics;
  QarvUtilMessenging& messenger;
  // Null when nothing can show an alert: questions then take the side that keeps data.
  QarvRunAlerts* alerts = nullptr;
  // Null when there is no daemon to ask: the after-run request is then logged and not made.
  QarvRunDaemonRequests* daemon = nullptr;
};

class QarvScriptController : public QarvRunScriptController, private QarvCopyActionReporter {
 public:
  // Seconds the deletion warning waits for an answer, below and above half of the files.
  static constexpr double kDeletionWarningShortWait = 60;
  static constexpr double kDeletionWarningLongWait = 300;
  // The deletion warning's answer that stops the run (its first button).
  static constexpr QarvAlertResult kDeletionWarningStopAnswer = 1;

  QarvScriptController(QarvScript& script, bool preview, QarvScriptControllerParts parts);
  ~QarvScriptController() override;

  void prepare(PreflightQueue& preflights) override;
  void preflightEnded() override;
  void checkAvailableSize() override;
  std::unique_ptr<QarvRunCopyExecutor> prepareCopyPhase() override;
  // Finishes the destination; local folders need nothing.
  void runFinished() override {}
  // Unmounts the volumes and disk images the run mounted (see QarvRunVolumes).
  void unmountMountedDrives() override;
  // The post-execution application, then the after-run request, unless the run was stopped.
  void finish() override;
  bool isOptical() const override { return false; }
  bool getIgnoreError(QarvErrorNumber number) const override;
  std::size_t plannedActionCount() const override { return actionQueue_.size(); }
  CleanupActions& cleanupActions() override { return cleanupActions_; }

  // A new storage object for a script location, its volume or disk image mounted when needed;
  // throws 2000 when it cannot be reached, 2021 for a disk image that does not mount, 10000 for a
  // kind of location this engine cannot reach yet.
  QarvFSObjectRef copyObjectInfoForFSObject(const QarvFileSystemObject& descriptor);
  // Has the agent open or run the item (alert 30017) as an action of the run, reported like any
  // other. Throws `errorNumber` when the item cannot be found (OS error -43) or does not succeed.
  void executeFSObject(const QarvFileSystemObject* descriptor, QarvErrorNumber errorNumber);
  // Whether a source folder becomes a folder of its own name in the destination.
  virtual bool createSourceSubfolders() const { return false; }
  QarvActionQueue& actionQueue() { return actionQueue_; }

 protected:
  // The comparison of one source with the destination.
  virtual std::unique_ptr<QarvRunPreflight> preflightWithSourceAndDestination(QarvFSObjectInfo* source,
                                                                             QarvFSObjectInfo* destination) = 0;
  QarvScript& script() const { return script_; }
  QarvPreflightContext& preflightContext() { return preflightContext_; }
  QarvFSObjectInfo* destination() const { return destination_.get(); }
  // For a kind that brings its destination object ready made rather than from the script's descriptor.
  void setDestination(QarvFSObjectRef destination) { destination_ = std::move(destination); }
  const QarvScriptControllerParts& parts() const { return parts_; }
  bool isStopped() const { return parts_.control.isStopped(); }
  // A preview only plans: nothing in the destination may change before its table is confirmed.
  bool isPreview() const { return preview_; }
  // The run's private folder (mode 0700) for files the run writes for itself; empty when it could
  // not be made.
  const std::string& runFolder() const { return runFolder_; }
  // Every action the copy executor finishes, once the messenger has accounted it; nothing here.
  virtual void actionFinished(QarvObjectAction&) {}
  // Whether the planned deletions were withdrawn because nobody confirmed them.
  bool deletionsWithdrawn() const { return deletionsWithdrawn_; }
  // What the copy executor of this run works with.
  QarvCopyObjectParts copyObjectParts();
  // The figures of one side's room check: the statistics' bytes to copy there and to delete there,
  // and the keys error 3050 gives the free bytes and those two figures under.
  struct SideRoom {
    const char* toCopy;
    const char* toDelete;
    const char* availableKey;
    const char* toCopyKey;
    const char* toDeleteKey;
  };
  // Throws 3050 when `side`, its free space known, cannot take what the run copies there less what
  // it deletes there.
  void checkRoomOn(QarvFSObjectInfo& side, const SideRoom& room);
  // Whether a planned deletion is part of writing the destination rather than a removal of what
  // the user kept: such a deletion goes ahead when the others are withdrawn. None here.
  virtual bool deletionIsPartOfTheWrite(const QarvObjectAction&) const { return false; }

 private:
  void buildDestination();
  // Answers whether the user let the planned deletions go ahead.
  bool confirmDeletions(std::uint32_t scanned, std::uint32_t deletedLeft, std::uint32_t deletedRight);
  void withdrawDeletions();
  void reportWithheldDeletions(std::uint32_t deletedLeft, std::uint32_t deletedRight);
  void requestAfterRunAction(const QarvPostExecutionOptions& after);
  // QarvCopyActionReporter, for the copy executor: the messenger's, then actionFinished().
  void sendCopyAction(QarvObjectAction& action) override;
  void addUnfinishedCopyAction(const QarvObjectAction& action) override;
  void removeUnfinishedCopyAction(const QarvObjectAction& action) override;

  QarvScript& script_;
  const bool preview_;
  QarvScriptControllerParts parts_;
  QarvActionQueue actionQueue_;
  CleanupActions cleanupActions_;
  QarvPreflightContext preflightContext_;
  QarvRunVolumes volumes_;
  QarvFSObjectRef destination_;
  std::string runFolder_;  // private folder for the script's copy; removed at the end
  bool deletionsWithdrawn_ = false;
  // The preparation and post-execution applications' actions; the messenger may account them later.
  std::vector<std::unique_ptr<QarvObjectAction>> executedItems_;
};
