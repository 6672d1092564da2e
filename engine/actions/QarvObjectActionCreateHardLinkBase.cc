#include "QarvObjectActionCreateHardLinkBase.h"

void QarvObjectActionCreateHardLinkBase::internalRun() {
  QarvFSObjectInfo* source = getInfoLeft();
  QarvFSObjectInfo* folder = getInfoRight();
  if (!source || !folder) throw QarvFSObjectError(QarvErrorHardLinkFailed, source ? source : folder);
  source->hardLinkTo(folder, linkName_.value_or(source->getName()), this);
}
