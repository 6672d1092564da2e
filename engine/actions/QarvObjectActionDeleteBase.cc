/*
 * Removes one item through its own remove, and fails as not deleted when the item is null.
 */
#include "QarvObjectActionDeleteBase.h"

void QarvObjectActionDeleteBase::deleteItem(QarvFSObjectInfo* item) {
  if (!item) throw QarvFSObjectError(QarvErrorItemNotDeleted, nullptr);
  item->remove(this);
}
