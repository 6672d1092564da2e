#pragma once
// Creates a folder on the source side with the attributes of a destination-side folder.
// left: the source-side folder that will hold the new one; right: the folder whose attributes are
// copied; folderToCreate: the object of the folder to create.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionCreateFolderBase.h"

class QarvObjectActionCreateDirLeft : public QarvObjectActionCreateFolderBase {
 public:
  QarvObjectActionCreateDirLeft(QarvFSObjectInfo* destinationParent, QarvFSObjectInfo* sourceFolder,
                                QarvFSObjectInfo* folderToCreate)
      : QarvObjectActionCreateFolderBase(destinationParent, sourceFolder, folderToCreate) {}

  int getTypeId() const override { return QarvActionTypeCreateDirLeft; }
  std::string copyDisplayedMessage() const override { return "Create dir \"%2$@\" from \"%1$@\""; }
  std::string getActionAttributedStringFileName() const override { return "CreateDirLeft"; }
  bool isToRight() const override { return false; }
  std::uint64_t sizeDeleted() const override {
    return getInfoLeft() && getInfoLeft()->exists() ? getInfoLeft()->size() : 0;
  }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::CopiesToLeft;
  }

 protected:
  void internalRun() override { createFolder(getInfoRight(), getInfoLeft()); }
};
