#pragma once
// Puts back a destination folder's dates once its content has been written (writing into a
// folder changes them). Runs after every other action, deepest folders first.
// left: the source folder; right: the destination folder.
//
// Threads and ownership as QarvObjectAction. Throws QarvCopyObjectException 10201.

#include "QarvObjectAction.h"

class QarvObjectActionSetDirInfo : public QarvObjectAction {
 public:
  QarvObjectActionSetDirInfo(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* rightFolder)
      : QarvObjectAction(leftFolder, rightFolder) {}

  int getTypeId() const override { return QarvActionTypeSetDirInfo; }
  std::string copyDisplayedMessage() const override { return "Update \"%2$@\" informations"; }
  std::string getActionAttributedStringFileName() const override { return "UpdateFldrInfoRight"; }
  unsigned weight() const override { return QarvActionWeightFolderUpdate; }

 protected:
  void internalRun() override;
};
