/*
 * Refuses a null or non-local destination; otherwise files the companion fold and accepts.
 */
#include "QarvFollowUpActions.h"

#include "QarvFSObjectInfo.h"

bool QarvFollowUpActions::acceptServerRestoreInto(QarvFSObjectInfo* destination) {
  if (!destination || destination->getTypeID() != QarvFSTypeLocal) return false;
  fileResourceForkFixup(destination);
  return true;
}
