#include "QarvObjectActionOverwriteHardLinkBase.h"

void QarvObjectActionOverwriteHardLinkBase::internalRun() {
  QarvFSObjectInfo* source = getInfoLeft();
  QarvFSObjectInfo* replaced = getInfoRight();
  if (!source || !replaced) throw QarvFSObjectError(QarvErrorHardLinkFailed, source ? source : replaced);
  try {
    source->overwritehardLinkTo(replaced, this);
  } catch (const QarvCopyObjectException& error) {
    // As for a new link: where no link can be made the content is copied in its place.
    if (!linkRefusedByFileSystem(error)) throw;
    source->overwriteTo(replaced, this);
  }
}
