#include "QarvObjectActionCreateHardLinkBase.h"

#include <cerrno>

void QarvObjectActionCreateHardLinkBase::internalRun() {
  QarvFSObjectInfo* source = getInfoLeft();
  QarvFSObjectInfo* folder = getInfoRight();
  if (!source || !folder) throw QarvFSObjectError(QarvErrorHardLinkFailed, source ? source : folder);
  const std::string name = linkName_.value_or(source->getName());
  try {
    source->hardLinkTo(folder, name, this);
  } catch (const QarvCopyObjectException& error) {
    // A file at its file system's limit of links takes no more: the item gets a copy of the
    // same content instead, so it is never left out.
    if (error.getOSErrorCode() != EMLINK) throw;
    source->copyTo(folder, name, nullptr, this);
  }
}
