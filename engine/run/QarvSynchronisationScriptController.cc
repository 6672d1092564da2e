/*
 * Sets up a synchronisation run. It refuses scripts it cannot synchronise before any comparison.
 * It keeps the compared source so that side's room can be checked after the destination's. It also
 * hands each conflict found by the comparison to the messenger. checkAvailableSize only checks the
 * source side once preflightWithSourceAndDestination has stored it through setSource.
 */
#include "QarvSynchronisationScriptController.h"

#include "QarvDiskImageFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvPreflightFSSync.h"
#include "QarvSynchronizeObject.h"
#include "QarvSynchronizeScript.h"
#include "QarvUtilMessenging.h"

QarvSynchronisationScriptController::QarvSynchronisationScriptController(QarvSynchronizeScript& script, bool preview,
                                                                         QarvScriptControllerParts parts)
    : QarvScriptController(script, preview, parts),
      conflictChoice_{static_cast<std::int32_t>(script.synchronisationOptions()->conflictsDefaults), false} {
  // The source folder's content is kept alike with the destination's, not put in a folder there.
  preflightContext().createSourceSubfolders = false;
  // The comparison calls this for each conflict it finds. Every call gets the same conflictChoice_
  // member, which holds the run's remembered answer and starts from the script's preset. It also
  // gets the preview flag.
  preflightContext().askConflict = [this](QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
    return this->parts().messenger.handleConflict(left, right, conflictChoice_, isPreview());
  };
}

void QarvSynchronisationScriptController::prepare(PreflightQueue& preflights) {
  // The source count is checked first, then the destination. Both checks come before the base
  // prepare, so a refused script leaves both folders untouched.
  if (script().sources().size() > 1)
    throw QarvCopyObjectException(
        QarvErrorScriptNotRunnable, std::nullopt, 0,
        PlistDict{{"reason", "a synchronisation keeps one source alike with its destination; with " +
                                 std::to_string(script().sources().size()) +
                                 " sources each would be merged into the others"}});
  // Nothing on a server can be written in place as a synchronisation needs.
  const auto* image = dynamic_cast<const QarvDiskImageFileSystemObject*>(script().destination());
  // Only a disk image whose parent folder is a network object is refused. A local image passes,
  // and so does a plain server destination.
  if (image && dynamic_cast<const QarvNetworkFileSystemObject*>(&image->parentFolder()))
    throw QarvCopyObjectException(QarvErrorOperationFailed);
  QarvScriptController::prepare(preflights);
}

void QarvSynchronisationScriptController::setSource(QarvFSObjectInfo* source) {
  // With a single source allowed, the one kept is the one whose comparison was made.
  source_ = QarvFSObjectRef::retain(source);
  source->optimizeCopySettings(true);
}

std::unique_ptr<QarvRunPreflight> QarvSynchronisationScriptController::preflightWithSourceAndDestination(
    QarvFSObjectInfo* source, QarvFSObjectInfo* destination) {
  setSource(source);
  return std::make_unique<QarvPreflightFSSync>(source, destination, preflightContext(), script().doNotDeleteAnything());
}

void QarvSynchronisationScriptController::checkAvailableSize() {
  QarvScriptController::checkAvailableSize();
  // The source side is never resized or split across media: it has the room or the run ends.
  if (!source_) return;
  // Uses the statistics' left-side figures. For example, 8 MiB to copy into a 4 MiB source throws
  // 3050, reporting availableSizeOnSrc and preflightResult.sizeLeft.
  checkRoomOn(*source_, {"sizeToCopyLeft", "sizeToDeleteLeft", "availableSizeOnSrc", "preflightResult.sizeLeft",
                         "preflightResult.sizeToDeleteLeft"});
}

std::unique_ptr<QarvRunCopyExecutor> QarvSynchronisationScriptController::prepareCopyPhase() {
  return std::make_unique<QarvSynchronizeObject>(copyObjectParts());
}
