/*
 * Sets up a restore from the restore script's ready objects. Construction fixes the run's user and
 * asks for source subfolders. prepare then registers each source and the single destination with
 * the shared filters, tunes their copy settings, and queues one restore comparison for each source
 * against that destination.
 */
#include "QarvRestoreScriptController.h"

#include <unistd.h>

#include "QarvRestorePreflight.h"
#include "QarvRestoreScript.h"
#include "QarvStorageSettings.h"
#include "QarvUtilFilterController.h"

QarvRestoreScriptController::QarvRestoreScriptController(QarvRestoreScript& script, QarvScriptControllerParts parts)
    : QarvScriptController(script, false, parts), restoreScript_(script) {
  preflightContext().createSourceSubfolders = true;
  // kNoUser is replaced by the process's real uid, and the shared storage settings then take
  // whichever uid the script ends up with.
  if (script.uid() == QarvRestoreScript::kNoUser) script.setUid(getuid());
  QarvStorageSettings::shared().scriptUid = script.uid();
}

void QarvRestoreScriptController::prepare(PreflightQueue& preflights) {
  QarvUtilFilterController* filters = QarvUtilFilterController::sharedInstance();
  preflightContext().filters = filters;
  for (const QarvFSObjectRef& source : restoreScript_.restoreSources()) {
    source->optimizeCopySettings(false);
    // With no shared filter controller, the context's filters stay null and no root is registered.
    if (filters) filters->registerRootDirectory(source.get());
  }
  QarvFSObjectInfo* destination = restoreScript_.restoreDestination();
  destination->optimizeCopySettings(true);
  if (filters) filters->registerRootDirectory(destination);
  // The controller takes its own reference on the destination through retain, while the script
  // keeps its reference too.
  setDestination(QarvFSObjectRef::retain(destination));
  for (const QarvFSObjectRef& source : restoreScript_.restoreSources())
    preflights.push_back(preflightWithSourceAndDestination(source.get(), destination));
}

std::unique_ptr<QarvRunPreflight> QarvRestoreScriptController::preflightWithSourceAndDestination(
    QarvFSObjectInfo* source, QarvFSObjectInfo* destination) {
  return std::make_unique<QarvRestorePreflight>(source, destination, preflightContext(),
                                                restoreScript_.replacesExistingItems());
}
