/*
 * Resets the destination folder's dates; a missing destination folder fails as dates not reset.
 */
#include "QarvObjectActionSetDirInfo.h"

void QarvObjectActionSetDirInfo::internalRun() {
  if (!getInfoRight()) throw QarvFSObjectError(QarvErrorDatesNotReset, getInfoLeft());
  getInfoRight()->resetDates(this);
}
