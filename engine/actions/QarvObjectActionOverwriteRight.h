#pragma once
// Replaces the destination item by a copy of the source item. left: the source item; right: the
// destination item, marked as being planned for the hard-link planner.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionOverwriteBase.h"

class QarvObjectActionOverwriteRight : public QarvObjectActionOverwriteBase {
 public:
  QarvObjectActionOverwriteRight(QarvFSObjectInfo* left, QarvFSObjectInfo* right);

  int getTypeId() const override { return QarvActionTypeOverwriteRight; }
  std::string copyDisplayedMessage() const override { return "Update \"%1$@\" data"; }
  std::string getActionAttributedStringFileName() const override { return "OverwriteRight"; }
  std::uint64_t sizeToCopy() const override { return getInfoLeft() ? getInfoLeft()->size() : 0; }
  std::uint64_t sizeDeleted() const override { return getInfoRight() ? getInfoRight()->size() : 0; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::UpdatesOnRight;
  }

 protected:
  void internalRun() override { doCopyFile(getInfoLeft(), getInfoRight()); }
};
