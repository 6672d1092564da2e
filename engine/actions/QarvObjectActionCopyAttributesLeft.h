#pragma once
// Gives the source-side item the attributes of the destination-side item: the mirror image of
// QarvObjectActionCopyAttributesRight. left: the item updated; right: the item read.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionCopyBase.h"

class QarvObjectActionCopyAttributesLeft : public QarvObjectActionCopyBase {
 public:
  QarvObjectActionCopyAttributesLeft(QarvFSObjectInfo* left, QarvFSObjectInfo* right)
      : QarvObjectActionCopyBase(left, right) {}

  int getTypeId() const override { return QarvActionTypeCopyAttributesLeft; }
  std::string copyDisplayedMessage() const override { return "Update \"%1$@\""; }
  std::string getActionAttributedStringFileName() const override { return "CopyAttrLeft"; }
  bool isToRight() const override { return false; }
  bool isThisActionDoneOnDirectories() const override { return getInfoRight() && getInfoRight()->isDirectory(); }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::UpdatesOnLeft;
  }

 protected:
  void internalRun() override { doCopyPermissions(getInfoRight(), getInfoLeft()); }
};
