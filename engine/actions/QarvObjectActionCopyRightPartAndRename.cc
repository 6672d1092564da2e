/*
 * Copies one part of a split item into the destination folder and counts only the final part as a
 * copy.
 */
#include "QarvObjectActionCopyRightPartAndRename.h"

std::optional<QvActionCounter> QarvObjectActionCopyRightPartAndRename::itemToUpdateForActionCountByKind() const {
  // Offset 300 plus length 100 on an item whose two forks total 400 bytes reaches the end, so it
  // is counted.
  if (partOffset_ + partLength_ < dataForkSize_ + rsrcForkSize_) return std::nullopt;
  return QvActionCounter::CopiesToRight;
}

void QarvObjectActionCopyRightPartAndRename::internalRun() {
  if (!getInfoLeft() || !getInfoRight()) return QarvObjectActionCopyRight::internalRun();
  getInfoLeft()->appendPartToItemFromFolder(getInfoRight(), getNewName(), partOffset_, partLength_, rsrcForkSize_,
                                            dataForkSize_, this);
}
