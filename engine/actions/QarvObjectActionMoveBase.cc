/*
 * Moves the left item into the right object's parent folder under the right object's name, then
 * makes the moved item the new right object. A missing item, target or target parent fails as not
 * moved.
 */
#include "QarvObjectActionMoveBase.h"

void QarvObjectActionMoveBase::internalRun() {
  QarvFSObjectInfo* item = getInfoLeft();
  QarvFSObjectInfo* newPlace = getInfoRight();
  if (!item || !newPlace) throw QarvFSObjectError(QarvErrorItemNotMoved, item ? item : newPlace);
  QarvFSObjectRef folder = newPlace->copyParent();
  if (!folder) throw QarvFSObjectError(QarvErrorItemNotMoved, newPlace);
  QarvFSObjectRef moved;
  item->moveTo(folder.get(), newPlace->getName(), &moved, this);
  if (moved) replaceRight(std::move(moved));
}
