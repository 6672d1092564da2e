#pragma once
// Gives the destination item the attributes of the source item (owner, mode, dates, extended
// attributes...), replacing it by a folder first when the source is a folder and it is not.
// left: the source item; right: the destination item.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionCopyBase.h"

class QarvObjectActionCopyAttributesRight : public QarvObjectActionCopyBase {
 public:
  QarvObjectActionCopyAttributesRight(QarvFSObjectInfo* left, QarvFSObjectInfo* right)
      : QarvObjectActionCopyBase(left, right) {}

  int getTypeId() const override { return QarvActionTypeCopyAttributesRight; }
  std::string copyDisplayedMessage() const override { return "Update \"%2$@\""; }
  std::string getActionAttributedStringFileName() const override { return "CopyAttrRight"; }
  bool rightObjectShouldBeDeletedDurngMove() const override { return true; }
  bool isThisActionDoneOnDirectories() const override { return getInfoLeft() && getInfoLeft()->isDirectory(); }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::UpdatesOnRight;
  }

 protected:
  void internalRun() override { doCopyPermissions(getInfoLeft(), getInfoRight()); }
};
