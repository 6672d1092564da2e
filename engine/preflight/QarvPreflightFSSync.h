#pragma once
// The comparison of a two-way synchronisation. Both trees change between runs, so each difference
// is read against the synchronisation database of its folder pair (how every name looked at the
// end of the last run): an item on one side only is new there, or was deleted on the other side
// when it has not changed since; an item changed on both sides is a conflict, settled by the
// run's answer to it. An item that vanished from one place and appeared at another of the same
// tree (same node, kind, size and content date) is moved on the other tree instead of deleted and
// copied.
//
// Deletions, creations and conflicts on a missing side are held back during the walk, keyed by
// node, and settled once the walk has run dry (shouldFinishPreflightFolderQ): moves first, then
// new folders, then folders to delete (whose content is checked item by item before anything in
// them is deleted), then the conflicts, then the single deletions and creations. Each kind has its
// own table, so every held item is handled once and the end of the walk stays linear in its size.
//
// What keeps data: an item is deleted only when it is unchanged since the last synchronisation
// (content date within a second of the record, size equal, status not changed after the
// database was written) or when the user said so in this run; a preset answer or a question
// nobody answered copies a changed item back instead. A folder pair without a usable database is
// compared as on its first synchronisation: nothing is deleted and differences are conflicts.
//
// Every folder pair where something was filed, held or met without a record gets the update of
// its database, which runs after every other action of the run.
//
// Ownership: owns the held actions until they are filed or discarded, and the record cache.
// Threads: the decisions run on the compare thread (the roots on the run thread); the held tables
// are drained on the run thread while both workers are idle, so they need no lock.
// Throws: the constructor 10000 when either side cannot take items from the other; see
// QarvPreflight for the rest.

#include <time.h>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "QarvNonIncrementalPreflight.h"
#include "QarvSyncRecordCache.h"

class QarvPreflightFSSync : public QarvNonIncrementalPreflight {
 public:
  // `doNotDeleteAnything`: the script's choice to delete nothing; what vanished from one side is
  // copied back from the other.
  QarvPreflightFSSync(QarvFSObjectInfo* source, QarvFSObjectInfo* destination, QarvPreflightContext& context,
                      bool doNotDeleteAnything);
  ~QarvPreflightFSSync() override;

  void decide(QarvPreflightDecision decision, QarvFSObjectInfo* left, QarvFSObjectInfo* right) override;

 protected:
  const QarvPreflightStrategyTable& strategyTable() const override;
  bool deletesInDestination() const override { return !doNotDeleteAnything_; }

  void preflightForTwoExisitingFiles(QarvFSObjectInfo* left, QarvFSObjectInfo* right) override;
  void preflightForFileOnlyExistingInSource(QarvFSObjectInfo* left, QarvFSObjectInfo* rightFolder) override;
  void preflightForFileOnlyExistingInDest(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* right) override;
  void handleConflict(QarvFSObjectInfo* left, QarvFSObjectInfo* right) override;
  void appendPreflightActionError(const QarvCopyObjectException& error, QarvFSObjectInfo* left,
                                  QarvFSObjectInfo* right) override;
  void hasFinishedDirectory(QarvFSObjectInfo* left, QarvFSObjectInfo* right) override;
  bool shouldFinishPreflightFolderQ() override;

  // Exactly one of the two exists: new on that side, deleted on the other, or a conflict.
  virtual void compareItemsUsingDB(QarvFSObjectInfo* left, QarvFSObjectInfo* right);

 private:
  // A node on one side of the synchronisation: the volume and the low 32 bits of the node number,
  // as the database records it.
  using Key = QarvHardLinkIdentifier;

  // An action held back until the walk has run dry, with the pair it was made for (one of the two
  // is missing) and the record of that pair.
  struct Held {
    std::unique_ptr<QarvObjectAction> action;
    QarvFSObjectRef left;
    QarvFSObjectRef right;
    std::optional<QarvDBInfo> record;
    timespec lastSynchronised{};  // when the pair's database was written
    bool onLeft = false;          // the item exists on the left
    bool confirmed = false;       // the user chose this deletion in this run
  };
  using Table = std::multimap<Key, Held>;

  // A folder whose deletion waits until everything in it has been found unchanged. Made for the
  // held folder deletion and for every folder inside it.
  struct RemovalCheck {
    Held deletion;
    QarvFSObjectRef folder;  // the existing folder
    RemovalCheck* parent = nullptr;
    bool changed = false;
    std::vector<Held> fileDeletions;
    std::vector<std::unique_ptr<RemovalCheck>> subfolders;
  };

  // A name that cannot be a key of the database (not UTF-8) throws 12000.
  static void requireUsableName(QarvFSObjectInfo* item);
  // The pair with a record: the record said both sides, and the one decisions read.
  void decidePair(QarvFSObjectInfo* left, QarvFSObjectInfo* right, const QarvDBInfo* record);
  // Whether `item` is as the record saw it at the last synchronisation.
  static bool isUnchangedSince(QarvFSObjectInfo* item, const QarvDBInfo& record, const timespec& lastSynchronised);
  // Whether nothing about `item` changed after `moment`; unknown for items of other back-ends.
  static bool isUntouchedSince(QarvFSObjectInfo* item, const timespec& moment);
  // The node the record holds for the side where the item is missing; 0 when it held none there.
  static std::uint32_t vanishedNode(const QarvDBInfo& record, bool existsOnLeft);
  Key vanishedKey(const QarvDBInfo& record, bool existsOnLeft) const;
  static Key keyOf(QarvFSObjectInfo* item);

  void appendPendingDeleteAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool toLeft,
                                 bool confirmed = false);
  void appendPendingCreateAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool toLeft);
  // The item of the pair is new on its side (or copied back there).
  void itemIsNew(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool onLeft) {
    appendPendingCreateAction(left, right, !onLeft);
  }
  void appendPendingConflictsAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  void forceHandleConflict(QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  // Both exist: the dates decide; `olderWins` exchanges the winner.
  void compareWithoutUsingDB(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool olderWins = false);
  // Files the decision for the results both comparisons share (equal, one side newer, attributes
  // changed on both); false for any other result, which the caller settles.
  bool decideByDates(QarvCompareResult result, QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  void askAboutAttributes(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool folder);
  QarvConflictAnswer ask(QarvFSObjectInfo* left, QarvFSObjectInfo* right) const;

  // The action that copies the item of the pair (on the left when `onLeft`) to the other side.
  static std::unique_ptr<QarvObjectAction> copyAcross(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool onLeft);
  static std::unique_ptr<QarvObjectAction> deleteAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right,
                                                        bool onLeft);
  // Files a folder creation and walks the existing folder into the one to be made; everything in
  // it is new on the other side.
  void fileFolderCopy(Held held);

  // Items in folders whose deletion is being checked.
  RemovalCheck* checkHolding(QarvFSObjectInfo* item) const;
  void checkItemToRemove(RemovalCheck& check, QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  void startRemovalCheck(Held held, RemovalCheck* parent);
  static void markChanged(RemovalCheck* check);
  void settleRemovalCheck(std::unique_ptr<RemovalCheck> check);
  void collectRemovals(RemovalCheck& check);
  void forgetCheckedFolders(const RemovalCheck& check);

  // The steps of the end of the walk.
  bool makeMoves();
  bool matchMove(Table& creations, const Key& key);
  bool isSameItem(QarvFSObjectInfo* created, const Held& vanished) const;
  void moveFile(Held vanished, Held created);
  static void cancelHeld(Table& table);
  static void cancelChecks(RemovalCheck& check);
  bool fileNewFolders();
  bool startFolderDeletions();
  bool settleConflicts();
  void fileRest();

  bool doNotDeleteAnything_;
  QarvSyncRecordCache records_;

  Table pendingDeletes_;        // files
  Table pendingFolderDeletes_;  // folders
  Table pendingCreates_;        // files
  Table pendingFolderCreates_;  // folders
  Table pendingConflicts_;
  // Keys added since moves were last looked for.
  std::vector<Key> freshKeys_;

  std::vector<std::unique_ptr<RemovalCheck>> removalChecks_;
  std::unordered_map<const QarvFSObjectInfo*, RemovalCheck*> checkedFolders_;
  // Folder deletions found safe, filed after the moves and single deletions.
  std::vector<Held> folderRemovals_;
  // Existing folders copied whole to the other side: everything in them is new there.
  std::unordered_set<const QarvFSObjectInfo*> foldersBeingCopied_;
  std::vector<QarvFSObjectRef> foldersBeingCopiedHeld_;
};
