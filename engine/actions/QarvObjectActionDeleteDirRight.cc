/*
 * Marks the destination folder as pending deletion while it is planned, and unmarks it on cancel.
 */
#include "QarvObjectActionDeleteDirRight.h"

#include "QarvPendingDeletionMarks.h"

QarvObjectActionDeleteDirRight::QarvObjectActionDeleteDirRight(QarvFSObjectInfo* folder)
    : QarvObjectActionDeleteRight(folder) {
  QarvPendingDeletionMarks::shared().mark(folder);
}

void QarvObjectActionDeleteDirRight::cancel() {
  QarvObjectActionDeleteRight::cancel();
  QarvPendingDeletionMarks::shared().unmark(getInfoRight());
}

void QarvObjectActionDeleteDirRight::internalRun() {
  // A kept folder stops the action with the filter-exclusion error instead of being deleted.
  if (kept_) throw QarvFSObjectStopped(QarvErrorExcludedByFilters, getInfoRight());
  QarvObjectActionDeleteRight::internalRun();
}
