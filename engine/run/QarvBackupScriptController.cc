#include "QarvBackupScriptController.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "AtomicFile.h"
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
  const std::string versionName = QarvIncrementalVersions::freshName(
      destination, QarvIncrementalVersions::dateStamp(std::chrono::system_clock::now()));

  QarvFSObjectRef recycled = planRotation(destination, versions, versionName);
  if (recycled) {
    versionFolder_ = recycled;
  } else {
    versionFolder_ = destination->copyVirtualSubItemWithName(versionName);
    if (!versionFolder_) throw QarvFSObjectError(QarvErrorFolderNotCreated, destination);
    newVersionName_ = versionName;
    fileAction(std::make_unique<QarvObjectActionCreateDirRightAndRename>(nullptr, destination, versionFolder_.get(),
                                                                          versionName));
  }

  previousVersion_ = versionFolder_;
  if (usesHardLinks(destination) && !versions.empty() && versions.back().folder.get() != recycled.get())
    previousVersion_ = versions.back().folder;

  // A stopped run removes what it wrote, except a recycled folder that is the only version left:
  // its files are each whole, old or new, and it is all the backup there is.
  const bool onlyVersion = recycled && previousVersion_.get() == versionFolder_.get();
  if (!onlyVersion)
    cleanupActions().push_back(
        std::make_unique<QarvVersionFolderCleanup>(versionFolder_.get(), versionName, destination));
}

QarvFSObjectRef QarvBackupScriptController::planRotation(QarvFSObjectInfo* destination,
                                                         const std::vector<QarvIncrementalVersions::Version>& versions,
                                                         const std::string& versionName) {
  const QarvBackupOptions& options = *backupScript_.backupOptions();
  if (isStopped() || options.incrementalBackupMode != QarvBackupOptions::kKeepNumberOfVersions) return {};
  const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(options.numberOfVersions, 1));
  if (versions.size() < kept) return {};
  // N - 1 old versions stay beside the new one: the oldest go, the next one is recycled.
  const std::size_t removed = versions.size() - kept;
  for (std::size_t i = 0; i < removed; ++i)
    fileAction(std::make_unique<QarvObjectActionDeleteRightRecursive>(versions[i].folder.get()));
  QarvFSObjectRef recycled = versions[removed].folder;
  if (!destination->supportsMove()) {
    fileAction(std::make_unique<QarvObjectActionDeleteRightRecursive>(recycled.get()));
    return {};
  }
  QarvFSObjectRef newPlace = destination->copyVirtualSubItemWithName(versionName);
  if (!newPlace) return {};
  fileAction(std::make_unique<QarvObjectActionMoveRight>(recycled.get(), newPlace.get()));
  return recycled;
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
  QarvObjectActionDeleteRightRecursive deletion(versions.front().folder.get());
  deletion.run();
  if (deletion.getError()) {
    SystemLog::write("Cannot remove the oldest version to make room: " + std::string(deletion.getError()->what()));
    return false;
  }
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

// Recorded before the folder exists, so that a run killed before its marker leaves nothing
// unaccounted.
std::unique_ptr<QarvRunCopyExecutor> QarvBackupScriptController::prepareCopyPhase() {
  if (!newVersionName_.empty()) QarvVersionInProgressRecord(destination()).write(newVersionName_);
  return QarvScriptController::prepareCopyPhase();
}

void QarvBackupScriptController::runFinished() {
  // The version is whole once the queue is served; deleting moved items adds nothing to it.
  if (versionFolder_ && !isStopped()) writeVersionMarker();
  deleteMovedItems();
  QarvScriptController::runFinished();
}

// A folder's copy finishes before the copies of its content, so the last finished goes first. A
// folder deletion removes only an empty folder: one holding anything not moved stays.
void QarvBackupScriptController::deleteMovedItems() {
  for (auto deletion = sourceDeletions_.rbegin(); deletion != sourceDeletions_.rend() && !isStopped(); ++deletion) {
    parts().messenger.setCurrentAction(deletion->get());
    (*deletion)->run();
    parts().messenger.setCurrentAction(nullptr);
    parts().messenger.sendCopyAction(**deletion);
  }
}

// The marker goes in last: its presence says that every action of the run has been served.
void QarvBackupScriptController::writeVersionMarker() {
  if (runFolder().empty()) throw QarvCopyObjectException::posix(QarvErrorTemporaryFileUnavailable, ENOENT, "");
  const std::string path = runFolder() + "/" + QarvIncrementalVersions::kMarkerName;
  try {
    AtomicFile::write(path, "", 0600);
  } catch (const std::system_error& failure) {
    throw QarvCopyObjectException::posix(QarvErrorTemporaryFileUnavailable, failure.code().value(), "file://" + path);
  }
  QarvLocalFSObjectInfo::Ref marker = QarvLocalFSObjectInfo::createWithPath(path);
  // A recycled version still holds its old marker: it is replaced, which also dates the folder
  // as the newest version.
  QarvFSObjectRef oldMarker = versionFolder_->copyVirtualSubItemWithName(QarvIncrementalVersions::kMarkerName);
  if (oldMarker) oldMarker->refreshInfo();
  if (oldMarker && oldMarker->exists())
    markerCopy_ = QarvObjectActionOverwriteRightCreateNew(marker.get(), oldMarker.get());
  else
    markerCopy_ = std::make_unique<QarvObjectActionCopyRightSilent>(marker.get(), versionFolder_.get());
  parts().messenger.setCurrentAction(markerCopy_.get());
  markerCopy_->run();
  parts().messenger.setCurrentAction(nullptr);
  parts().messenger.sendCopyAction(*markerCopy_);
  if (!markerCopy_->getError()) QarvVersionInProgressRecord(destination()).clear(versionFolder_->getName());
}
