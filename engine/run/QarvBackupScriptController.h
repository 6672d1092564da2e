#pragma once
// The script controller of backups. Without versions it chooses the comparison strategy from the
// script's settings (whether destination items the sources no longer have are deleted, whether
// newer destination items are overwritten). With versions it owns the layout of the destination:
// each run writes into a new folder named after its date and time, unchanged files are hard
// links to the previous version, old versions are rotated out by count or pruned for space.
// A folder holding the marker (".ZelkIsPreviousIncrementalBackup") is always a whole version:
// the marker is written only once its run has written everything and the file system has
// flushed it, an old version recycled as the new one loses its marker before anything in it
// changes, and versions rotated out go only once the new one is marked (each unmarked before
// its content goes). A stopped run removes its partial version; the unmarked folder of a run
// killed outright is removed by the next run. With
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
#include "QarvVersionInProgressRecord.h"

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
  // Deletions inside a recycled version folder are part of writing the new version: withheld,
  // they would leave the marked version holding what its source did not have.
  bool deletionIsPartOfTheWrite(const QarvObjectAction& deletion) const override;
  // Unless the run was stopped: marks the version just written as complete, then removes the
  // versions the rotation let go. Then deletes the moved source items. Throws 10000 when the
  // destination's file system cannot be flushed around the marker.
  void runFinished() override;
  // Records the version folder before the copy phase writes it (see QarvVersionInProgressRecord):
  // only a run that goes on to copy, a preview confirmed at its table included, leaves a record.
  // A recycled folder is renamed to the run's date stamp and unmarked here, before the first
  // write; throws the rename's or the marker removal's error, or 10000 when the file system
  // cannot be flushed, and the folder then stays a version.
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
  // Plans the removal of the versions beyond the count kept, for after the marker; answers the
  // version to recycle into `versionName_`, if any, and plans its renaming.
  QarvFSObjectRef planRotation(QarvFSObjectInfo* destination,
                               const std::vector<QarvIncrementalVersions::Version>& versions);
  void rotateOut(QarvFSObjectInfo* version);
  void fileAction(std::unique_ptr<QarvObjectAction> action);
  void runAndReport(QarvObjectAction& action);
  // Renames the recycled folder and takes its marker out, then flushes.
  void startRecycling();
  // Removes the oldest version when at least two exist; false when there was none to remove.
  bool removeOldestVersion();
  // False when the marker could not be written (the action reports why).
  bool writeVersionMarker();
  void removeRotatedVersions();
  // Records `version` as being removed, takes its marker out and flushes; throws the failure,
  // the version then staying as it was.
  void unmarkForRemoval(QarvFSObjectInfo* version, QarvVersionInProgressRecord& record);
  void deleteMovedItems();

  QarvBackupScript& backupScript_;
  const bool createSourceSubfolders_;
  const bool deleteCopiedItems_;
  QarvFSObjectRef versionFolder_;
  // The name the version folder bears once the copy phase starts.
  std::string versionName_;
  // The renaming of the recycled folder; run when the copy phase starts.
  std::unique_ptr<QarvObjectAction> recycling_;
  // The removals of the versions rotated out, run once the new version is marked.
  std::vector<std::unique_ptr<QarvObjectAction>> rotatedOut_;
  // The version unchanged files are linked from; the version folder itself when there is none.
  QarvFSObjectRef previousVersion_;
  // The marker's copy, kept for the run: the messenger may account it later.
  std::unique_ptr<QarvObjectAction> markerCopy_;
  // The deletions of moved source items, in the order their copies finished; kept for the run.
  std::vector<std::unique_ptr<QarvObjectAction>> sourceDeletions_;
};
