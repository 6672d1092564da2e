#pragma once
// Copies an item of the destination side back into a folder of the source side, as a new item.
// left: the folder that receives it; right: the item to copy.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionCopyBase.h"

class QarvObjectActionCopyLeft : public QarvObjectActionCopyBase {
 public:
  QarvObjectActionCopyLeft(QarvFSObjectInfo* destinationFolder, QarvFSObjectInfo* item)
      : QarvObjectActionCopyBase(destinationFolder, item) {}

  int getTypeId() const override { return QarvActionTypeCopyLeft; }
  std::string copyDisplayedMessage() const override { return "Copy \"%2$@\" into \"%1$@\""; }
  std::string getActionAttributedStringFileName() const override { return "CopyLeft"; }
  bool isToRight() const override { return false; }
  std::uint64_t sizeToCopy() const override { return getInfoRight() ? getInfoRight()->size() : 0; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::CopiesToLeft;
  }

 protected:
  void internalRun() override { doCopyFile(getInfoRight(), getInfoLeft()); }
};
