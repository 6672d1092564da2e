/*
 * Runs the copy plan as the base executor does, but settles a stop differently and guards
 * overwrites and deletions. After a stop, run() drops every queued action except folder updates,
 * notes the dropped actions in unsynchronised_, then serves the remaining updates to the end.
 * dispatchAction refuses an enabled overwrite or deletion of a file that changed since it was last
 * read, giving it a conflict error instead. It notes every errored action other than a folder
 * update in unsynchronised_. Each folder update reads those names before it runs.
 */
#include "QarvSynchronizeObject.h"

#include "QarvObjectActionDeleteBase.h"
#include "QarvObjectActionOverwriteBase.h"
#include "QarvObjectActionUpdateDirectoryDatabase.h"
#include "QarvRunMessenger.h"
#include "QarvUtilStatistics.h"

namespace {

// The file an overwrite replaces or a deletion removes; null for other actions and for folders,
// whose own content changes as the run works inside them.
QarvFSObjectInfo* replacedFile(const QarvObjectAction& action) {
  if (!dynamic_cast<const QarvObjectActionOverwriteBase*>(&action) &&
      !dynamic_cast<const QarvObjectActionDeleteBase*>(&action))
    return nullptr;
  QarvFSObjectInfo* target = action.isToRight() ? action.getInfoRight() : action.getInfoLeft();
  return target && !target->isDirectory() ? target : nullptr;
}

}  // namespace

void QarvSynchronizeObject::run() {
  QarvCopyObject::run();
  // Returns unless the run was stopped: the draining below applies only to a stop.
  if (!isStopped()) return;
  // The dropped actions are noted before the folder updates are served, so each update already
  // sees the names of the work that was abandoned.
  for (QarvObjectAction* dropped : queue().clearEverythingExceptFolderUpdates()) unsynchronised_.note(*dropped);
  while (!queue().isEmpty()) serveNext();
  messenger().setButtonEnabled(QarvInterfaceButton::Pause, false);
  statistics().startIndeterminatePhase();
}

void QarvSynchronizeObject::dispatchAction(QarvObjectAction& action) {
  if (auto* update = dynamic_cast<QarvObjectActionUpdateDirectoryDatabase*>(&action)) {
    update->keepRecordsOf(unsynchronised_.namesOfPair(update->getInfoLeft(), update->getInfoRight()));
    QarvCopyObject::dispatchAction(action);
    return;
  }
  // A disabled action skips the check and reaches the base dispatch unchanged.
  QarvFSObjectInfo* target = action.isDisabled() ? nullptr : replacedFile(action);
  // The check runs at dispatch, just before the action would run, so it catches a change made at
  // any time since the comparison.
  if (target && target->changedSinceLastRead()) {
    QarvCopyObjectException changed = QarvFSObjectError(QarvErrorConflictUnresolved, target);
    changed.addItemToDict("reason", "changed since the comparison");
    action.setError(std::move(changed));
  } else {
    QarvCopyObject::dispatchAction(action);
  }
  // This catches errors from either branch: the conflict set above or a failure inside the base
  // dispatch.
  if (action.getError() && action.weight() != QarvActionWeightFolderUpdate) unsynchronised_.note(action);
}
