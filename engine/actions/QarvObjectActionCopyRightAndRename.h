#pragma once
// Copies an item of the source side into a folder of the destination side under another name, as
// a new item. left: the item; right: the folder that receives it. The interface shows the new
// name as the destination's name.
//
// Threads and ownership as QarvObjectAction.

#include <string>

#include "QarvObjectActionCopyRight.h"

class QarvObjectActionCopyRightAndRename : public QarvObjectActionCopyRight {
 public:
  QarvObjectActionCopyRightAndRename(QarvFSObjectInfo* item, QarvFSObjectInfo* destinationFolder, std::string newName)
      : QarvObjectActionCopyRight(item, destinationFolder), newName_(std::move(newName)) {}

  const std::string& getNewName() const { return newName_; }
  PlistDict copyPropertyListValue() const override;

 protected:
  void internalRun() override;

 private:
  std::string newName_;
};
