#pragma once
// Copies an item of the source side into a folder of the destination side, as a new item.
// left: the item to copy; right: the folder that receives it.
//
// Threads and ownership as QarvObjectAction. Errors come from the copy (see CopyBase).

#include "QarvObjectActionCopyBase.h"

class QarvObjectActionCopyRight : public QarvObjectActionCopyBase {
 public:
  QarvObjectActionCopyRight(QarvFSObjectInfo* item, QarvFSObjectInfo* destinationFolder)
      : QarvObjectActionCopyBase(item, destinationFolder) {}

  int getTypeId() const override { return QarvActionTypeCopyRight; }
  std::string copyDisplayedMessage() const override { return "Copy \"%1$@\" into \"%2$@\""; }
  std::string getActionAttributedStringFileName() const override { return "CopyRight"; }
  std::uint64_t sizeToCopy() const override { return getInfoLeft() ? getInfoLeft()->size() : 0; }
  bool rightObjectShouldBeDeletedDurngMove() const override { return true; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::CopiesToRight;
  }

 protected:
  void internalRun() override { doCopyFile(getInfoLeft(), getInfoRight()); }
};
