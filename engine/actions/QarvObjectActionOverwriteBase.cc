#include "QarvObjectActionOverwriteBase.h"

void QarvObjectActionOverwriteBase::doCopyFile(QarvFSObjectInfo* source, QarvFSObjectInfo* destination) {
  if (!source || !destination) {
    // The same refusal as a copy with a missing side.
    QarvObjectActionCopyBase::doCopyFile(source, destination);
    return;
  }
  source->overwriteTo(destination, this);
}
