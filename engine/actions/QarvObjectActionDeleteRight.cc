/*
 * Flags the destination item as pending deletion once it is planned; cancelling sets its hard-link
 * flag to none, not back to any earlier flag.
 */
#include "QarvObjectActionDeleteRight.h"

#include "QarvPendingDeletionMarks.h"

QarvObjectActionDeleteRight::QarvObjectActionDeleteRight(QarvFSObjectInfo* item)
    : QarvObjectActionDeleteBase(nullptr, item) {
  if (item) item->setHardLinkFlag(QarvHardLinkFlagPendingDeletion);
}

void QarvObjectActionDeleteRight::cancel() {
  if (getInfoRight()) getInfoRight()->setHardLinkFlag(QarvHardLinkFlagNone);
}
