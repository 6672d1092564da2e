#pragma once
// Replaces the source-side item by a copy of the destination-side item. left: the item replaced,
// marked as being planned for the hard-link planner; right: the item copied.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionOverwriteBase.h"

class QarvObjectActionOverwriteLeft : public QarvObjectActionOverwriteBase {
 public:
  QarvObjectActionOverwriteLeft(QarvFSObjectInfo* left, QarvFSObjectInfo* right);

  int getTypeId() const override { return QarvActionTypeOverwriteLeft; }
  std::string copyDisplayedMessage() const override { return "Update \"%1$@\" data"; }
  std::string getActionAttributedStringFileName() const override { return "OverwriteLeft"; }
  bool isToRight() const override { return false; }
  std::uint64_t sizeToCopy() const override { return getInfoRight() ? getInfoRight()->size() : 0; }
  std::uint64_t sizeDeleted() const override { return getInfoLeft() ? getInfoLeft()->size() : 0; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::UpdatesOnLeft;
  }

 protected:
  void internalRun() override { doCopyFile(getInfoRight(), getInfoLeft()); }
};
