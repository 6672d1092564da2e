/*
 * Removes a leftover destination item: a folder with all its content, otherwise a single deletion.
 */
#include "QarvObjectActionRemoveLeftover.h"

void QarvObjectActionRemoveLeftover::internalRun() {
  QarvFSObjectInfo* item = getInfoRight();
  if (item && item->isDirectory())
    item->removeDir(this, true);
  else
    deleteItem(item);
}
