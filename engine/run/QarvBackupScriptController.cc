#include "QarvBackupScriptController.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "AtomicFile.h"
#include "FileSystemFlush.h"
#include "QarvActionQueue.h"
#include "QarvBackupScript.h"
#include "QarvHardLinksIncrementalBackupPreflight.h"
#include "QarvIncrementalVersions.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvObjectActionCopyRightSilent.h"
#include "QarvObjectActionCreateDirRightAndRename.h"
#include "QarvObjectActionCreateNew.h"
#include "QarvObjectActionDeleteDirLeft.h"
#include "QarvObjectActionDeleteLeft.h"
#include "QarvObjectActionDeleteRightRecursive.h"
#include "QarvObjectActionMoveRight.h"
#include "QarvPreflightFSBackup.h"
#include "QarvPreflightFSBackupDeletingInDest.h"
#include "QarvPreflightFSClone.h"
#include "QarvPreflightFSCloneWithoutDeletingDest.h"
#include "QarvUsedScriptCopy.h"
#include "QarvUtilMessenging.h"
#include "QarvVersionFolderCleanup.h"
#include "QarvVersionInProgressRecord.h"
#include "SystemLog.h"

namespace {

// The answer to alert 30015 that refuses to take over another script's backup.
constexpr QarvAlertResult kRefuseForeignBackup = 0;

bool isUsersAnswer(QarvAlertResult answer) {
  return answer != QarvAlertResultTimedOut && answer != QarvAlertResultDismissed && answer != QarvAlertResultIgnored;
}

// Puts what was written to the file system holding `folder` on disk; throws 10000 with the OS
// error when it cannot. Versions are kept in local folders only.
void flushFileSystemOf(QarvFSObjectInfo* folder) {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(folder);
  std::optional<std::string> path = local ? local->getFileSystemRepresentation() : std::nullopt;
  if (!path) return;
  try {
    FileSystemFlush::flush(*path);
  } catch (const std::system_error& failure) {
    throw QarvCopyObjectException::posix(QarvErrorOperationFailed, failure.code().value(), folder->copyURLString());
  }
}

}  // namespace

QarvBackupScriptController::QarvBackupScriptController(QarvBackupScript& script, bool preview,
                                                       QarvScriptControllerParts parts)
    : QarvScriptController(script, preview, parts),
      backupScript_(script),
      createSourceSubfolders_(!script.backupOptions()->backupToDestinationRoot),
      deleteCopiedItems_(script.backupOptions()->deleteSucessfullyCopiedItems) {
  preflightContext().createSourceSubfolders = createSourceSubfolders_;
  preflightContext().resolveAliases = script.backupOptions()->resolveAliases;
}

bool QarvBackupScriptController::keepsVersions() const {
  return !backupScript_.backupOptions()->disableIncrementalBackup;
}

std::unique_ptr<QarvRunPreflight> QarvBackupScriptController::preflightWithSourceAndDestination(
    QarvFSObjectInfo* source, QarvFSObjectInfo* destination) {
  if (!keepsVersions()) return nonIncrementalPreflight(source, destination);
  if (!versionFolder_) {
    checkForeignBackup(destination);
    prepareVersionFolder(destination);
  }
  return std::make_unique<QarvHardLinksIncrementalBackupPreflight>(source, previousVersion_.get(),
                                                                   versionFolder_.get(), preflightContext());
}

std::unique_ptr<QarvRunPreflight> QarvBackupScriptController::nonIncrementalPreflight(QarvFSObjectInfo* source,
                                                                                     QarvFSObjectInfo* destination) {
  const QarvBackupOptions& options = *backupScript_.backupOptions();
  QarvPreflightContext& context = preflightContext();
  if (backupScript_.doNotDeleteAnything()) {
    if (options.overwriteDestination)
      return std::make_unique<QarvPreflightFSCloneWithoutDeletingDest>(source, destination, context);
    return std::make_unique<QarvPreflightFSBackup>(source, destination, context);
  }
  if (options.overwriteDestination) return std::make_unique<QarvPreflightFSClone>(source, destination, context);
  return std::make_unique<QarvPreflightFSBackupDeletingInDest>(source, destination, context);
}

void QarvBackupScriptController::checkForeignBackup(QarvFSObjectInfo* destination) {
  QarvFSObjectRef copy = destination->copyVirtualSubItemWithName(QarvUsedScriptCopy::kFileName);
  if (!copy) return;
  copy->refreshInfo();
  // Only a plain file is read: a symbolic link there could lead the run into anybody's files.
  if (!copy->exists() || copy->isDirectory() || copy->isSymbolicLink()) return;
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(copy.get());
  std::optional<std::string> path = local ? local->getFileSystemRepresentation() : std::nullopt;
  if (!path) return;
  std::string unreadable;
  std::unique_ptr<QarvScript> other = QarvScript::scriptWithURL(*path, &unreadable);
  if (!other || other->name() == script().name() || other->hasSameSourcesAs(script())) return;

  QarvAlertResult answer = QarvAlertResultTimedOut;
  if (QarvRunAlerts* alerts = parts().alerts)
    answer = alerts->waitForAlert(QarvAlertForeignBackup, PlistDict{{"scriptName", other->name()}}, kForeignBackupWait);
  // Taking over another script's backup rotates its versions away: nobody answering is no consent.
  if (!isUsersAnswer(answer) || answer == kRefuseForeignBackup)
    throw QarvCopyObjectException(QarvErrorForeignBackupRefused, std::nullopt, 0,
                                  PlistDict{{"scriptName", other->name()}, {"answered", isUsersAnswer(answer)}});
  try {
    copy->remove(nullptr);
  } catch (const QarvCopyObjectException& failure) {
    // The run's own copy of its script replaces it later anyway.
    SystemLog::write("Cannot remove the other script's copy: " + std::string(failure.what()));
  }
}

bool QarvBackupScriptController::usesHardLinks(QarvFSObjectInfo* destination) const {
  return !getIgnoreError(QarvErrorRemoteHardLinkUnsupported) &&
         !backupScript_.backupOptions()->dontUseHardlinksForIncrementalBackups && destination->supportsHardlinks();
}

void QarvBackupScriptController::prepareVersionFolder(QarvFSObjectInfo* destination) {
  if (!isPreview()) QarvVersionInProgressRecord(destination).removeLeftover();
  std::vector<QarvIncrementalVersions::Version> versions = QarvIncrementalVersions::list(destination);
  // A fresh name: a run never writes into, nor on a stop removes, a folder that was there before.
  versionName_ = QarvIncrementalVersions::freshName(
      destination, QarvIncrementalVersions::dateStamp(std::chrono::system_clock::now()));

  QarvFSObjectRef recycled = planRotation(destination, versions);
  if (recycled) {
    versionFolder_ = recycled;
  } else {
    versionFolder_ = destination->copyVirtualSubItemWithName(versionName_);
    if (!versionFolder_) throw QarvFSObjectError(QarvErrorFolderNotCreated, destination);
    fileAction(std::make_unique<QarvObjectActionCreateDirRightAndRename>(nullptr, destination, versionFolder_.get(),
                                                                          versionName_));
  }

  previousVersion_ = versionFolder_;
  if (usesHardLinks(destination) && !versions.empty() && versions.back().folder.get() != recycled.get())
    previousVersion_ = versions.back().folder;

  // A stopped run removes what it wrote, except a recycled folder brought up to date in place:
  // its files are each whole, old or new, and it may be all the backup there is. It stays
  // unmarked, with its record, until the next run removes it before starting.
  const bool updatedInPlace = recycled && previousVersion_.get() == versionFolder_.get();
  if (!updatedInPlace) {
    cleanupActions().push_back(
        std::make_unique<QarvVersionFolderCleanup>(versionFolder_.get(), versionName_, destination));
    // Nobody reads the folder as a version before its marker, and a stop removes it: its new
    // files need no temporary names.
    if (auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(versionFolder_.get())) local->setVersionInProgress(true);
  }
}

QarvFSObjectRef QarvBackupScriptController::planRotation(QarvFSObjectInfo* destination,
                                                         const std::vector<QarvIncrementalVersions::Version>& versions) {
  const QarvBackupOptions& options = *backupScript_.backupOptions();
  if (isStopped() || options.incrementalBackupMode != QarvBackupOptions::kKeepNumberOfVersions) return {};
  const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(options.numberOfVersions, 1));
  if (versions.size() < kept) return {};
  // N - 1 old versions stay beside the new one: the oldest go, the next one is recycled.
  const std::size_t removed = versions.size() - kept;
  for (std::size_t i = 0; i < removed; ++i) rotateOut(versions[i].folder.get());
  QarvFSObjectRef recycled = versions[removed].folder;
  QarvFSObjectRef newPlace = destination->supportsMove() ? destination->copyVirtualSubItemWithName(versionName_)
                                                         : QarvFSObjectRef();
  if (!newPlace) {
    rotateOut(recycled.get());
    return {};
  }
  recycling_ = std::make_unique<QarvObjectActionMoveRight>(recycled.get(), newPlace.get());
  if (preflightContext().announce) preflightContext().announce(*recycling_);
  return recycled;
}

void QarvBackupScriptController::rotateOut(QarvFSObjectInfo* version) {
  auto deletion = std::make_unique<QarvObjectActionDeleteRightRecursive>(version);
  if (preflightContext().announce) preflightContext().announce(*deletion);
  rotatedOut_.push_back(std::move(deletion));
}

bool QarvBackupScriptController::deletionIsPartOfTheWrite(const QarvObjectAction& deletion) const {
  if (!recycling_) return false;
  for (QarvFSObjectInfo* folder = deletion.getInfoRight(); folder; folder = folder->getParent())
    if (folder == versionFolder_.get()) return true;
  return false;
}

void QarvBackupScriptController::fileAction(std::unique_ptr<QarvObjectAction> action) {
  QarvObjectAction& filed = *action;
  actionQueue().push(std::move(action));
  if (preflightContext().announce) preflightContext().announce(filed);
}

void QarvBackupScriptController::checkAvailableSize() {
  for (;;) {
    try {
      QarvScriptController::checkAvailableSize();
      return;
    } catch (const QarvCopyObjectException& error) {
      const bool prunes = keepsVersions() && backupScript_.backupOptions()->incrementalBackupMode ==
                                                 QarvBackupOptions::kKeepAllPruneWhenFull;
      if (error.getQarvErrorCode() != QarvErrorNotEnoughSpace || !prunes || !removeOldestVersion()) throw;
    }
  }
}

bool QarvBackupScriptController::removeOldestVersion() {
  std::vector<QarvIncrementalVersions::Version> versions = QarvIncrementalVersions::list(destination());
  if (versions.size() < 2) return false;
  QarvFSObjectInfo* oldest = versions.front().folder.get();
  QarvVersionInProgressRecord record(destination());
  try {
    unmarkForRemoval(oldest, record);
  } catch (const QarvCopyObjectException& failure) {
    SystemLog::write("Cannot unmark the oldest version to make room: " + std::string(failure.what()));
    return false;
  }
  QarvObjectActionDeleteRightRecursive deletion(oldest);
  deletion.run();
  if (deletion.getError()) {
    SystemLog::write("Cannot remove the oldest version to make room: " + std::string(deletion.getError()->what()));
    return false;
  }
  record.clear(oldest->getName());
  return true;
}

void QarvBackupScriptController::actionFinished(QarvObjectAction& action) {
  if (!deleteCopiedItems_ || action.getError() || !action.rightObjectShouldBeDeletedDurngMove()) return;
  QarvFSObjectInfo* item = action.getInfoLeft();
  if (!item) return;
  std::unique_ptr<QarvObjectAction> deletion;
  if (item->isDirectory())
    deletion = std::make_unique<QarvObjectActionDeleteDirLeft>(item);
  else
    deletion = std::make_unique<QarvObjectActionDeleteLeft>(item);
  parts().messenger.sendPreflightAction(*deletion);
  sourceDeletions_.push_back(std::move(deletion));
}

// Recorded before the folder is written, so that a run killed before its marker leaves nothing
// unaccounted.
std::unique_ptr<QarvRunCopyExecutor> QarvBackupScriptController::prepareCopyPhase() {
  if (versionFolder_) QarvVersionInProgressRecord(destination()).write(versionName_);
  if (recycling_) startRecycling();
  return QarvScriptController::prepareCopyPhase();
}

// Renamed first, then unmarked: a run killed in between leaves a marked version under the
// recorded name, which the next run keeps; unmarked first, it would leave an unmarked folder
// under a name nobody recorded.
void QarvBackupScriptController::startRecycling() {
  runAndReport(*recycling_);
  if (const auto& failure = recycling_->getError()) throw *failure;
  QarvIncrementalVersions::removeMarker(versionFolder_.get());
  flushFileSystemOf(versionFolder_.get());
}

void QarvBackupScriptController::runAndReport(QarvObjectAction& action) {
  parts().messenger.setCurrentAction(&action);
  action.run();
  parts().messenger.setCurrentAction(nullptr);
  parts().messenger.sendCopyAction(action);
}

void QarvBackupScriptController::runFinished() {
  // The version is whole once the queue is served; deleting moved items adds nothing to it.
  if (versionFolder_ && !isStopped() && writeVersionMarker()) removeRotatedVersions();
  deleteMovedItems();
  QarvScriptController::runFinished();
}

// A folder's copy finishes before the copies of its content, so the last finished goes first. A
// folder deletion removes only an empty folder: one holding anything not moved stays.
void QarvBackupScriptController::deleteMovedItems() {
  for (auto deletion = sourceDeletions_.rbegin(); deletion != sourceDeletions_.rend() && !isStopped(); ++deletion)
    runAndReport(**deletion);
}

// The marker goes in last, between two flushes: its presence says that every action of the run
// has been served and is on disk, and it is itself on disk before any old version goes.
bool QarvBackupScriptController::writeVersionMarker() {
  // From its marker on, the folder is a version: what is written into it is written the safe way.
  if (auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(versionFolder_.get())) local->setVersionInProgress(false);
  if (runFolder().empty()) throw QarvCopyObjectException::posix(QarvErrorTemporaryFileUnavailable, ENOENT, "");
  const std::string path = runFolder() + "/" + QarvIncrementalVersions::kMarkerName;
  try {
    AtomicFile::write(path, "", 0600);
  } catch (const std::system_error& failure) {
    throw QarvCopyObjectException::posix(QarvErrorTemporaryFileUnavailable, failure.code().value(), "file://" + path);
  }
  flushFileSystemOf(versionFolder_.get());
  QarvLocalFSObjectInfo::Ref marker = QarvLocalFSObjectInfo::createWithPath(path);
  // An item of the marker's name may have come with the source's content (a backup of a
  // backup's version, written to the destination's root): it is replaced.
  QarvFSObjectRef oldMarker = versionFolder_->copyVirtualSubItemWithName(QarvIncrementalVersions::kMarkerName);
  if (oldMarker) oldMarker->refreshInfo();
  if (oldMarker && oldMarker->exists())
    markerCopy_ = QarvObjectActionOverwriteRightCreateNew(marker.get(), oldMarker.get());
  else
    markerCopy_ = std::make_unique<QarvObjectActionCopyRightSilent>(marker.get(), versionFolder_.get());
  runAndReport(*markerCopy_);
  if (markerCopy_->getError()) return false;
  flushFileSystemOf(versionFolder_.get());
  QarvVersionInProgressRecord(destination()).clear(versionName_);
  return true;
}

// A version is recorded, unmarked and flushed before its content goes: a removal that fails or
// is cut short never leaves a marked folder that lacks files, and one killed half way is finished
// by the next run. On a failure the record goes and the version stays as it was.
void QarvBackupScriptController::unmarkForRemoval(QarvFSObjectInfo* version, QarvVersionInProgressRecord& record) {
  record.write(version->getName());
  try {
    QarvIncrementalVersions::removeMarker(version);
    flushFileSystemOf(version);
  } catch (const QarvCopyObjectException&) {
    record.clear(version->getName());
    throw;
  }
}

// Deletions nobody confirmed are withdrawn like those of the queue: reported, not
// done. A stop leaves the rest of the old versions in place.
void QarvBackupScriptController::removeRotatedVersions() {
  QarvVersionInProgressRecord record(destination());
  for (auto& deletion : rotatedOut_) {
    if (isStopped()) return;
    if (deletionsWithdrawn()) {
      deletion->disable();
      runAndReport(*deletion);
      continue;
    }
    QarvFSObjectInfo* version = deletion->getInfoRight();
    try {
      unmarkForRemoval(version, record);
    } catch (const QarvCopyObjectException& failure) {
      deletion->setError(failure);
      parts().messenger.sendCopyAction(*deletion);
      continue;
    }
    runAndReport(*deletion);
    if (!deletion->getError()) record.clear(version->getName());
  }
}
