/*
 * Flags the source item as pending deletion once it is planned; cancelling sets its hard-link flag
 * to none, not back to any earlier flag.
 */
#include "QarvObjectActionDeleteLeft.h"

#include "QarvPendingDeletionMarks.h"

QarvObjectActionDeleteLeft::QarvObjectActionDeleteLeft(QarvFSObjectInfo* item)
    : QarvObjectActionDeleteBase(item, nullptr) {
  if (item) item->setHardLinkFlag(QarvHardLinkFlagPendingDeletion);
}

void QarvObjectActionDeleteLeft::cancel() {
  if (getInfoLeft()) getInfoLeft()->setHardLinkFlag(QarvHardLinkFlagNone);
}
