#include "QarvObjectActionOverwriteHardLinkBase.h"

#include <cerrno>

void QarvObjectActionOverwriteHardLinkBase::internalRun() {
  QarvFSObjectInfo* source = getInfoLeft();
  QarvFSObjectInfo* replaced = getInfoRight();
  if (!source || !replaced) throw QarvFSObjectError(QarvErrorHardLinkFailed, source ? source : replaced);
  try {
    source->overwritehardLinkTo(replaced, this);
  } catch (const QarvCopyObjectException& error) {
    // As for a new link: a file that takes no more links is copied in its place.
    if (error.getOSErrorCode() != EMLINK) throw;
    source->overwriteTo(replaced, this);
  }
}
