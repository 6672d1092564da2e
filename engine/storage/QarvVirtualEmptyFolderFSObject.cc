/*
 * Builds virtual empty folders; asking one for a child gives a new virtual folder whose parent is
 * this one.
 */
#include "QarvVirtualEmptyFolderFSObject.h"

QarvFSObjectRef QarvVirtualEmptyFolderFSObject::create(std::string itemName, QarvFSObjectInfo* parentFolder) {
  return QarvFSObjectRef::adopt(new QarvVirtualEmptyFolderFSObject(std::move(itemName), parentFolder));
}

QarvFSObjectRef QarvVirtualEmptyFolderFSObject::copyVirtualSubItemWithName(const std::string& childName) {
  return create(childName, this);
}
