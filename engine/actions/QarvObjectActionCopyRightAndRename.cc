#include "QarvObjectActionCopyRightAndRename.h"

// Shows the new name as the destination's name, and does so only when there is a destination
// folder.
PlistDict QarvObjectActionCopyRightAndRename::copyPropertyListValue() const {
  PlistDict dict = QarvObjectActionCopyRight::copyPropertyListValue();
  if (getInfoRight()) dict["destinationName"] = newName_;
  return dict;
}

void QarvObjectActionCopyRightAndRename::internalRun() {
  // With an item missing, the base copy throws its missing-item error before anything is touched.
  if (!getInfoLeft() || !getInfoRight()) return QarvObjectActionCopyRight::internalRun();
  copyAsNewItem(getInfoLeft(), getInfoRight(), newName_);
}
