#include "QarvBackupScriptController.h"

#include "QarvBackupScript.h"
#include "QarvPreflightFSBackup.h"
#include "QarvPreflightFSBackupDeletingInDest.h"
#include "QarvPreflightFSClone.h"
#include "QarvPreflightFSCloneWithoutDeletingDest.h"

QarvBackupScriptController::QarvBackupScriptController(QarvBackupScript& script, bool preview,
                                                       QarvScriptControllerParts parts)
    : QarvScriptController(script, preview, parts),
      backupScript_(script),
      createSourceSubfolders_(!script.backupOptions()->backupToDestinationRoot) {
  preflightContext().createSourceSubfolders = createSourceSubfolders_;
  preflightContext().resolveAliases = script.backupOptions()->resolveAliases;
}

std::unique_ptr<QarvRunPreflight> QarvBackupScriptController::preflightWithSourceAndDestination(
    QarvFSObjectInfo* source, QarvFSObjectInfo* destination) {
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
