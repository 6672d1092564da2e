/*
 * Marks a source folder as pending deletion when the action is built, and clears that mark again
 * when the action is cancelled.
 */
#include "QarvObjectActionDeleteDirLeft.h"

#include "QarvPendingDeletionMarks.h"

QarvObjectActionDeleteDirLeft::QarvObjectActionDeleteDirLeft(QarvFSObjectInfo* folder)
    : QarvObjectActionDeleteLeft(folder) {
  QarvPendingDeletionMarks::shared().mark(folder);
}

void QarvObjectActionDeleteDirLeft::cancel() {
  QarvObjectActionDeleteLeft::cancel();
  QarvPendingDeletionMarks::shared().unmark(getInfoLeft());
}
