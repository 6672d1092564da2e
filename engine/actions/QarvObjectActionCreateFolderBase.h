#pragma once
// The actions that create a folder with the attributes of its counterpart. The folder object to
// create is kept (one reference held) and is bound to the new folder once it exists, so the
// actions planned inside it reach it.
//
// Threads and ownership as QarvObjectAction. Throws QarvCopyObjectException: 10360 when the folder
// cannot be created, 10340 when an item in its way cannot be removed.

#include "QarvObjectAction.h"

class QarvObjectActionCreateFolderBase : public QarvObjectAction {
 public:
  QarvObjectActionCreateFolderBase(QarvFSObjectInfo* left, QarvFSObjectInfo* right, QarvFSObjectInfo* folderToCreate)
      : QarvObjectAction(left, right), folderToCreate_(QarvFSObjectRef::retain(folderToCreate)) {}

  bool shouldCountInStats() const override { return true; }
  bool isThisActionDoneOnDirectories() const override { return true; }
  QarvFSObjectInfo* getFolderToCreate() const { return folderToCreate_.get(); }
  QarvFSObjectInfo* getDependentFolder() const override { return folderToCreate_.get(); }
  // The folder whose counterpart is made; the other side is the parent that receives it.
  std::vector<QarvFSObjectInfo*> plannedItems() const override { return sourceSideItem(); }

 protected:
  // Creates the folder of `source`'s name in `parentFolder` and gives it the attributes of
  // `source` (none when `source` is missing). A folder already there only gets the attributes; an
  // item of another kind in the way is removed first.
  virtual void createFolder(QarvFSObjectInfo* source, QarvFSObjectInfo* parentFolder);
  // The same under `name`.
  void createFolderNamed(QarvFSObjectInfo* source, QarvFSObjectInfo* parentFolder, const std::string& name);

 private:
  void makeFolder(QarvFSObjectInfo* source, QarvFSObjectInfo* parentFolder, const std::string& name);
  void copyAttributes(QarvFSObjectInfo* source);
  void removeItemInTheWay(QarvFSObjectInfo* parentFolder, const std::string& name, QarvFSObjectInfo* item);

  QarvFSObjectRef folderToCreate_;
};
