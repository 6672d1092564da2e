#pragma once
// The script controller of backups. Without versions it chooses the comparison strategy from the
// script's settings (whether destination items the sources no longer have are deleted, whether
// newer destination items are overwritten). With versions it owns the layout of the destination:
// each run writes into a new folder named after its date and time, unchanged files are hard
// links to the previous version, old versions are rotated out by count or pruned for space, and
// a version is marked complete (".ZelkIsPreviousIncrementalBackup") only once its run has
// written everything, so a stopped or failed run never leaves a version that looks whole; the
// unmarked folder of a run killed outright is removed by the next run. With
// the "move" option, each source item copied without an error is deleted at the end of the run,
// contents before their folders.
//
// Owns the version folder and previous-version objects of the run, besides what the base owns.
// Threads and throws: see QarvScriptController; versioned runs also throw 30015 when the
// destination holds another script's backup and the user does not agree to take it over.

#include <vector>

#include "QarvIncrementalVersions.h"
#include "QarvObjectAction.h"
#include "QarvScriptController.h"

class QarvBackupScript;

class QarvBackupScriptController : public QarvScriptController {
 public:
  // Seconds the question about another script's backup waits for an answer.
  static constexpr double kForeignBackupWait = 60;

  QarvBackupScriptController(QarvBackupScript& script, bool preview, QarvScriptControllerParts parts);

  bool createSourceSubfolders() const override { return createSourceSubfolders_; }
  // With versions kept and pruning chosen, removes the oldest versions, one at a time, until the
  // run fits; the newest version is never removed.
  void checkAvailableSize() override;
  // Marks the version just written as complete, unless the run was stopped; then deletes the
  // moved source items.
  void runFinished() override;
  // Records the new version folder before the copy phase makes it (see QarvVersionInProgressRecord):
  // only a run that goes on to copy, a preview confirmed at its table included, leaves a record.
  std::unique_ptr<QarvRunCopyExecutor> prepareCopyPhase() override;

 protected:
  std::unique_ptr<QarvRunPreflight> preflightWithSourceAndDestination(QarvFSObjectInfo* source,
                                                                     QarvFSObjectInfo* destination) override;
  // With "move": plans the deletion of the source item of a copy that succeeded.
  void actionFinished(QarvObjectAction& action) override;

 private:
  bool keepsVersions() const;
  std::unique_ptr<QarvRunPreflight> nonIncrementalPreflight(QarvFSObjectInfo* source, QarvFSObjectInfo* destination);
  // Asks before taking over a destination that holds another script's backup; throws 30015
  // unless the user agrees.
  void checkForeignBackup(QarvFSObjectInfo* destination);
  bool usesHardLinks(QarvFSObjectInfo* destination) const;
  // Chooses this run's version folder (new, or an old version recycled by the rotation) and
  // the previous version the run links to, and plans their preparation.
  void prepareVersionFolder(QarvFSObjectInfo* destination);
  // Plans the deletion of the versions beyond the count kept; answers the version to recycle
  // into `versionName`, if any.
  QarvFSObjectRef planRotation(QarvFSObjectInfo* destination,
                               const std::vector<QarvIncrementalVersions::Version>& versions,
                               const std::string& versionName);
  void fileAction(std::unique_ptr<QarvObjectAction> action);
  // Removes the oldest version when at least two exist; false when there was none to remove.
  bool removeOldestVersion();
  void writeVersionMarker();
  void deleteMovedItems();

  QarvBackupScript& backupScript_;
  const bool createSourceSubfolders_;
  const bool deleteCopiedItems_;
  QarvFSObjectRef versionFolder_;
  // The name of the version folder this run makes; empty when it recycles one or keeps no versions.
  std::string newVersionName_;
  // The version unchanged files are linked from; the version folder itself when there is none.
  QarvFSObjectRef previousVersion_;
  // The marker's copy, kept for the run: the messenger may account it later.
  std::unique_ptr<QarvObjectAction> markerCopy_;
  // The deletions of moved source items, in the order their copies finished; kept for the run.
  std::vector<std::unique_ptr<QarvObjectAction>> sourceDeletions_;
};
