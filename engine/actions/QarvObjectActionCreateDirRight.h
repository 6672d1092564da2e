#pragma once
// Creates a folder on the destination side with the attributes of a source folder.
// left: the source folder; right: the destination folder that will hold the new one;
// folderToCreate: the object of the folder to create (its content is planned into it).
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionCreateFolderBase.h"

class QarvObjectActionCreateDirRight : public QarvObjectActionCreateFolderBase {
 public:
  QarvObjectActionCreateDirRight(QarvFSObjectInfo* sourceFolder, QarvFSObjectInfo* destinationParent,
                                 QarvFSObjectInfo* folderToCreate)
      : QarvObjectActionCreateFolderBase(sourceFolder, destinationParent, folderToCreate) {}

  int getTypeId() const override { return QarvActionTypeCreateDirRight; }
  std::string copyDisplayedMessage() const override { return "Create dir \"%1$@\" from \"%2$@\""; }
  std::string getActionAttributedStringFileName() const override { return "CreateDirRight"; }
  bool rightObjectShouldBeDeletedDurngMove() const override { return true; }
  std::uint64_t sizeDeleted() const override {
    return getInfoRight() && getInfoRight()->exists() ? getInfoRight()->size() : 0;
  }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::CopiesToRight;
  }

 protected:
  void internalRun() override { createFolder(getInfoLeft(), getInfoRight()); }
};
