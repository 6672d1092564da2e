#include "QarvObjectActionCreateFolderBase.h"

namespace {

// What is at `name` in `folder` now, read afresh; none when nothing is there.
QarvFSObjectRef itemNow(QarvFSObjectInfo* folder, const std::string& name) {
  QarvFSObjectRef item = folder->copyVirtualSubItemWithName(name);
  if (!item) return {};
  item->refreshInfo();
  return item->exists() ? item : QarvFSObjectRef();
}

}  // namespace

void QarvObjectActionCreateFolderBase::createFolder(QarvFSObjectInfo* source, QarvFSObjectInfo* parentFolder) {
  if (!source || !parentFolder) throw QarvFSObjectError(QarvErrorFolderNotCreated, source ? source : parentFolder);
  createFolderNamed(source, parentFolder, source->getName());
}

void QarvObjectActionCreateFolderBase::createFolderNamed(QarvFSObjectInfo* source, QarvFSObjectInfo* parentFolder,
                                                         const std::string& name) {
  try {
    makeFolder(source, parentFolder, name);
    return;
  } catch (const QarvCopyObjectException&) {
    QarvFSObjectRef inTheWay = itemNow(parentFolder, name);
    if (!inTheWay) throw;
    if (inTheWay->isDirectory()) {
      if (!folderToCreate_) folderToCreate_ = inTheWay;
      copyAttributes(source);
      return;
    }
    removeItemInTheWay(parentFolder, name, inTheWay.get());
  }
  makeFolder(source, parentFolder, name);
}

void QarvObjectActionCreateFolderBase::makeFolder(QarvFSObjectInfo* source, QarvFSObjectInfo* parentFolder,
                                                  const std::string& name) {
  parentFolder->createSubFolder(name, &folderToCreate_, this);
  copyAttributes(source);
}

void QarvObjectActionCreateFolderBase::copyAttributes(QarvFSObjectInfo* source) {
  if (source && folderToCreate_) source->copyAttributesTo(folderToCreate_.get(), this);
}

// An item of another kind holds the folder's name: it goes, or the creation fails with 10340.
void QarvObjectActionCreateFolderBase::removeItemInTheWay(QarvFSObjectInfo* parentFolder, const std::string& name,
                                                          QarvFSObjectInfo* item) {
  try {
    item->remove(this);
  } catch (const QarvCopyObjectException&) {
    // Whether it went is what counts, and the look below tells.
  }
  if (itemNow(parentFolder, name)) throw QarvFSObjectError(QarvErrorItemNotDeleted, item);
}
