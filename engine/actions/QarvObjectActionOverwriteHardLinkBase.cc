#include "QarvObjectActionOverwriteHardLinkBase.h"

void QarvObjectActionOverwriteHardLinkBase::internalRun() {
  QarvFSObjectInfo* source = getInfoLeft();
  QarvFSObjectInfo* replaced = getInfoRight();
  if (!source || !replaced) throw QarvFSObjectError(QarvErrorHardLinkFailed, source ? source : replaced);
  source->overwritehardLinkTo(replaced, this);
}
