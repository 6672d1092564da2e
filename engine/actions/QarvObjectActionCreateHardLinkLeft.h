#pragma once
// Makes a hard link on the source side. Roles as QarvObjectActionCreateHardLinkBase.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionCreateHardLinkBase.h"

class QarvObjectActionCreateHardLinkLeft : public QarvObjectActionCreateHardLinkBase {
 public:
  using QarvObjectActionCreateHardLinkBase::QarvObjectActionCreateHardLinkBase;

  int getTypeId() const override { return QarvActionTypeCreateHardLinkLeft; }
  std::string getActionAttributedStringFileName() const override { return "CreateHardLinkLeft"; }
  bool isToRight() const override { return false; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::HardLinksOnLeft;
  }
};
