/*
 * Creates the folder under its new name, and saves that name with the action's properties.
 */
#include "QarvObjectActionCreateDirRightAndRename.h"

PlistDict QarvObjectActionCreateDirRightAndRename::copyPropertyListValue() const {
  PlistDict dict = QarvObjectActionCreateDirRight::copyPropertyListValue();
  if (getInfoRight()) dict["destinationName"] = newName_;
  return dict;
}

void QarvObjectActionCreateDirRightAndRename::internalRun() {
  // Only the parent is required; without a source folder, no attributes are copied.
  if (!getInfoRight()) throw QarvFSObjectError(QarvErrorFolderNotCreated, getInfoLeft());
  createFolderNamed(getInfoLeft(), getInfoRight(), newName_);
}
