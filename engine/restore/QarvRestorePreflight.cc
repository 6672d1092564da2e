/*
 * Narrows the inherited destination-overriding comparison for a restore. When replacing was not
 * asked for and an item exists on both sides, a real folder at the destination is treated as
 * unchanged, so it is walked without its attributes being touched. Any other existing item gets an
 * action that reports it as not copied. Every other case goes to the base class unchanged.
 */
#include "QarvRestorePreflight.h"

#include <cerrno>

#include "QarvObjectActionUnknown.h"

namespace {

using Decision = QarvPreflightDecision;

// The decisions about an item found on both sides.
bool isPairDecision(Decision decision) {
  switch (decision) {
    case Decision::fileHasntBeenChanged:
    case Decision::fileHasChangedInSource:
    case Decision::fileHasChangedInDest:
    case Decision::directoryHasntBeenChanged:
    case Decision::directoryHasChangedInSource:
    case Decision::directoryHasChangedInDest:
    case Decision::attributesOfFileHasChangedInDest:
    case Decision::attributesOfFileHasChangedInSource:
    case Decision::attributesOfFileHasChanged:
    case Decision::attributesOfDirectoryHasChangedInDest:
    case Decision::attributesOfDirectoryHasChangedInSource:
    case Decision::attributesOfDirectoryHasChanged:
      return true;
    default:
      return false;
  }
}

}  // namespace

void QarvRestorePreflight::decide(QarvPreflightDecision decision, QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  // Replace mode, decisions about one side only, a null side, and a destination item that does not
  // exist all keep the base behaviour.
  if (replace_ || !isPairDecision(decision) || !left || !right || !right->exists()) {
    QarvPreflightFSOverideDest::decide(decision, left, right);
    return;
  }
  // A destination that is a symbolic link is not walked into as a folder; it falls through to the
  // error below.
  if (left->isDirectory() && right->isDirectory() && !right->isSymbolicLink()) {
    QarvPreflightFSOverideDest::decide(Decision::directoryHasntBeenChanged, left, right);
    return;
  }
  // The system's "file exists" says why the item was not written.
  pushAction(std::make_unique<QarvObjectActionUnknown>(
      left, right, QarvCopyObjectException::posix(QarvErrorFileNotCopied, EEXIST, right->copyURLString())));
}
