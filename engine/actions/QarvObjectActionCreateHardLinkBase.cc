#include "QarvObjectActionCreateHardLinkBase.h"

#include <cerrno>

#include "QarvErrorConstants.h"

void QarvObjectActionCreateHardLinkBase::internalRun() {
  QarvFSObjectInfo* source = getInfoLeft();
  QarvFSObjectInfo* folder = getInfoRight();
  if (!source || !folder) throw QarvFSObjectError(QarvErrorHardLinkFailed, source ? source : folder);
  const std::string name = linkName_.value_or(source->getName());
  try {
    source->hardLinkTo(folder, name, this);
  } catch (const QarvCopyObjectException& error) {
    // The item gets a copy of the same content instead, so it is never left out: an unchanged
    // file missing from a version would be lost with the older versions.
    if (!linkRefusedByFileSystem(error)) throw;
    source->copyTo(folder, name, nullptr, this);
  }
}

bool QarvObjectActionCreateHardLinkBase::linkRefusedByFileSystem(const QarvCopyObjectException& error) {
  if (error.getErrorDomain() != QarvNSPOSIXErrorDomain) return false;
  // vfat and exFAT answer EPERM; others EOPNOTSUPP or ENOSYS.
  const int code = error.getOSErrorCode();
  return code == EMLINK || code == EPERM || code == EOPNOTSUPP || code == ENOSYS || code == EXDEV;
}
