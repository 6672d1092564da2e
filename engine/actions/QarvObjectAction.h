#pragma once
// One planned operation on files between two items: the left item, on the source side, and the
// right item, on the destination side (either may be absent). The comparison files actions in
// the run's action queue; the copy executor runs each one once; the messenger describes them to
// the interface, which may pick another possible action for each (selectedTag); the statistics
// count them by kind and size; the engine log records each finished one.
//
// Ownership: an action holds one reference on each of its items and owns the error its run
// recorded. Once filed, the action queue owns it until the end of the run. While it waits in the
// queue, an item that can be made again from its folder and name (restItems) is kept as just
// those, so that a large plan does not keep every listed object alive; asking for the item makes
// it again (one statx).
//
// Threads: made on a comparison thread; run on the executor's thread, one action at a time.
// selectedTag is written by the message thread while the action waits in the queue; the real
// index may be asked for from any thread; sizeCopied() is read by the message thread while the
// action runs. The items may be asked for from several threads at once (remaking a resting item
// takes one process-wide lock); restItems() is called only where no other thread holds a
// borrowed item of the action (the action queue's lock, see QarvActionQueue). Everything else
// belongs to the thread that runs the action.
//
// Throws: run() lets fatal errors (numbers below 10000) through as QarvCopyObjectException and
// records item errors on the action; QarvDatabaseNotMountedException passes through untouched.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "QarvCopyObjectException.h"
#include "QarvCopyProgress.h"
#include "QarvFSObjectInfo.h"
#include "QarvRunAction.h"
#include "QvActionCountByKind.h"

class QarvActionSupervisor;

// Kinds of actions as the interface and the run log know them ("type").
enum QarvObjectActionTypeId : int {
  QarvActionTypeUnknownUnresolved = -1,
  QarvActionTypeCopyLeft = 1,
  QarvActionTypeCopyRight = 2,
  QarvActionTypeDeleteRight = 3,
  QarvActionTypeCreateDirLeft = 4,
  QarvActionTypeCreateDirRight = 5,
  QarvActionTypeSetDirInfo = 6,
  QarvActionTypeDeleteLeft = 8,
  QarvActionTypeOverwriteRight = 9,
  QarvActionTypeOverwriteLeft = 10,
  QarvActionTypeMoveRight = 11,
  QarvActionTypeMoveLeft = 12,
  QarvActionTypeBurn = 50,
  QarvActionTypeCopyAttributesLeft = 60,
  QarvActionTypeCopyAttributesRight = 61,
  QarvActionTypeCreateHardLinkRight = 62,
  QarvActionTypeCreateHardLinkLeft = 63,
  QarvActionTypeOverwriteHardLinkRight = 64,
  QarvActionTypeOverwriteHardLinkLeft = 65,
  QarvActionTypeExecuteScriptOrApp = 1000,
  QarvActionTypeFixupResourceForks = 1200
};

// The weight classes of the action queue, served in this order.
enum QarvObjectActionWeight : unsigned {
  QarvActionWeightFileDeletion = 0,
  QarvActionWeightFolderDeletion = 1,
  QarvActionWeightDefault = 2,
  QarvActionWeightFolderUpdate = 3
};

class QarvObjectAction : public QarvRunAction, public QarvCopyProgress {
 public:
  // selectedTag values every action knows: the planned action itself, and "do nothing".
  static constexpr std::int16_t kPlannedTag = 0;
  static constexpr std::int16_t kDisabledTag = 1;

  // Takes a reference on each item given.
  QarvObjectAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  ~QarvObjectAction() override;
  QarvObjectAction(const QarvObjectAction&) = delete;
  QarvObjectAction& operator=(const QarvObjectAction&) = delete;

  virtual int getTypeId() const = 0;
  // The items, borrowed: valid until the action rests again.
  QarvFSObjectInfo* getInfoLeft() const {
    wakeIfResting();
    return left_.get();
  }
  QarvFSObjectInfo* getInfoRight() const {
    wakeIfResting();
    return right_.get();
  }
  // Keeps, of each item that can be made again from its folder and name and that nothing else
  // holds, only those two, until an item is asked for again. Nothing happens while the action
  // runs. The caller makes sure no other thread holds an item of the action.
  void restItems();
  bool itemsAreResting() const { return resting_.load(std::memory_order_acquire); }

  // The queue withdraws the planned action; it will not run.
  virtual void cancel() {}

  virtual bool shouldCountInStats() const { return false; }
  virtual bool isDelete() const { return false; }
  virtual std::uint64_t sizeDeleted() const { return 0; }
  virtual std::uint64_t sizeCopied() const { return 0; }
  virtual std::uint64_t sizeToCopy() const { return 0; }
  virtual std::uint64_t displayedSizeToCopy() const { return sizeToCopy(); }
  virtual std::uint64_t displayedSizeCopied() const { return sizeCopied(); }
  // Whether the action writes on the right (destination) side.
  virtual bool isToRight() const { return true; }
  // After this action succeeds, a backup that moves instead of copying may delete the left item.
  virtual bool rightObjectShouldBeDeletedDurngMove() const { return false; }
  virtual bool isSplitted() const { return false; }
  // Selects the folder counters rather than the file counters.
  virtual bool isThisActionDoneOnDirectories() const { return false; }
  // The counter of a QvActionCountByKind record this action adds to; none for no counter.
  virtual std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const { return std::nullopt; }
  // The queue class the action is filed in.
  virtual unsigned weight() const { return QarvActionWeightDefault; }

  // A localisation key naming the operation; "%1$@" stands for the left item's displayed name,
  // "%2$@" for the right one's. Without a message of its own: "com.quarnel.stovane <type>".
  virtual std::string copyDisplayedMessage() const;
  // The tag name by which the interface picks the picture and words for the action.
  virtual std::string getActionAttributedStringFileName() const { return ""; }

  // The description the interface receives while the action runs.
  virtual PlistDict copyPropertyListValue() const;
  // The description for the table of planned actions, with the possible actions and realIndex.
  virtual PlistDict copyPreviewPropertyListValue() const;

  // The folder whose content depends on this action (a folder it creates or deletes), borrowed;
  // when the action is disabled, the actions on items inside that folder are disabled with it.
  virtual QarvFSObjectInfo* getDependentFolder() const { return nullptr; }
  // The items the action was planned for, borrowed: a synchronisation keeps the recorded state of
  // their names when the action does not complete. By default the left and the right item.
  virtual std::vector<QarvFSObjectInfo*> plannedItems() const;

  // The error the last run recorded, or null. Most actions end without one, so it is kept apart.
  const QarvCopyObjectException* getError() const { return error_.get(); }
  void setError(std::optional<QarvCopyObjectException> error);

  std::int16_t getSelectedTag() const { return selectedTag_.load(); }
  void setSelectedTag(std::int16_t tag) { selectedTag_.store(tag); }
  // The user chose to do nothing for this action.
  virtual bool isDisabled() const { return getSelectedTag() == kDisabledTag; }
  // Makes the action do nothing: it lies in a folder whose own action was disabled.
  virtual void disable() { setSelectedTag(kDisabledTag); }
  // The process-unique number by which the interface addresses the action; assigned on first
  // use, starting at 1.
  std::uint64_t getRealIndex() const;

  // The executor that runs the action (may be none: nothing pauses or stops it then).
  void setSupervisor(QarvActionSupervisor* supervisor) { supervisor_ = supervisor; }

  // QarvRunAction: a disabled action records error 13000; otherwise internalRun(). Item errors
  // are recorded; fatal ones are thrown on.
  void run() override;
  bool canHandleStop() const override { return false; }

  // QarvCopyProgress: what the storage layer calls back while it works for the action.
  void increaseSizeCopiedBy(std::uint64_t) override {}
  void pauseIfNeeded() override;
  bool isStopRequested() const override;
  void setSkipEnabled(bool enabled) override;

 protected:
  // The work itself; throws QarvCopyObjectException. The base has none: error 10000.
  virtual void internalRun();
  QarvActionSupervisor* supervisor() const { return supervisor_; }
  // A move follows its item to the new place.
  void replaceRight(QarvFSObjectRef right) {
    wakeIfResting();
    right_ = std::move(right);
  }
  // The item on the side the action reads from (left when it writes to the right), if any.
  std::vector<QarvFSObjectInfo*> sourceSideItem() const;

 private:
  friend class QarvObjectActionUnknown;  // runs the possible action the user chose

  // An item kept as its folder and name while the action waits.
  struct RestingItem {
    QarvFSObjectRef parent;
    std::string name;
  };
  static std::unique_ptr<RestingItem> restingFormOf(QarvFSObjectRef& item);
  static QarvFSObjectRef remake(const RestingItem& item);
  void wakeIfResting() const {
    if (resting_.load(std::memory_order_acquire)) wakeItems();
  }
  void wakeItems() const;

  // Written only while `resting_` is false, or under the process-wide resting lock.
  mutable QarvFSObjectRef left_;
  mutable QarvFSObjectRef right_;
  mutable std::unique_ptr<RestingItem> restingLeft_;
  mutable std::unique_ptr<RestingItem> restingRight_;
  std::unique_ptr<QarvCopyObjectException> error_;
  mutable std::atomic<bool> resting_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::int16_t> selectedTag_{kPlannedTag};
  mutable std::atomic<std::uint64_t> realIndex_{0};
  QarvActionSupervisor* supervisor_ = nullptr;
};
