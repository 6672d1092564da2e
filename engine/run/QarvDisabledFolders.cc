/*
 * Collects the folders named by disabled actions, then disables every action whose left or right
 * item is one of those folders or lies beneath one, found by walking each item's parent chain.
 */
#include "QarvDisabledFolders.h"

#include <unordered_set>

#include "QarvObjectAction.h"

namespace {

// An item equal to a folder counts as lying in it; a null item never does.
bool liesIn(const std::unordered_set<const QarvFSObjectInfo*>& folders, const QarvFSObjectInfo* item) {
  for (; item; item = item->getParent())
    if (folders.count(item)) return true;
  return false;
}

}  // namespace

void QarvDisabledFolders::propagate(const std::vector<QarvObjectAction*>& actions) {
  std::unordered_set<const QarvFSObjectInfo*> folders;
  for (QarvObjectAction* action : actions)
    if (action->isDisabled())
      if (QarvFSObjectInfo* folder = action->getDependentFolder()) folders.insert(folder);
  if (folders.empty()) return;
  for (QarvObjectAction* action : actions)
    if (liesIn(folders, action->getInfoLeft()) || liesIn(folders, action->getInfoRight())) action->disable();
}
