/*
 * Groups the names of actions that did not complete by the location of the folder holding each
 * planned item. namesOfPair returns the union of the names noted for the pair's two folders.
 */
#include "QarvUnsynchronisedNames.h"

#include "QarvFSObjectInfo.h"
#include "QarvObjectAction.h"

void QarvUnsynchronisedNames::note(const QarvObjectAction& action) {
  // An item without a parent is not noted, and a name noted twice in one folder is kept once.
  for (QarvFSObjectInfo* item : action.plannedItems())
    if (QarvFSObjectInfo* folder = item->getParent())
      namesByFolder_[folder->copyURLEvenIfNotValid()].insert(item->getName());
}

std::set<std::string> QarvUnsynchronisedNames::namesOfPair(QarvFSObjectInfo* leftFolder,
                                                           QarvFSObjectInfo* rightFolder) const {
  std::set<std::string> names;
  addNamesIn(leftFolder, names);
  addNamesIn(rightFolder, names);
  return names;
}

void QarvUnsynchronisedNames::addNamesIn(QarvFSObjectInfo* folder, std::set<std::string>& out) const {
  if (!folder || namesByFolder_.empty()) return;
  // The folder is looked up by the same location string note() used.
  auto found = namesByFolder_.find(folder->copyURLEvenIfNotValid());
  if (found != namesByFolder_.end()) out.insert(found->second.begin(), found->second.end());
}
