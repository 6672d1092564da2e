#pragma once
// Makes a hard link on the destination side. Roles as QarvObjectActionCreateHardLinkBase.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionCreateHardLinkBase.h"

class QarvObjectActionCreateHardLinkRight : public QarvObjectActionCreateHardLinkBase {
 public:
  using QarvObjectActionCreateHardLinkBase::QarvObjectActionCreateHardLinkBase;

  int getTypeId() const override { return QarvActionTypeCreateHardLinkRight; }
  std::string getActionAttributedStringFileName() const override { return "CreateHardLinkRight"; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::HardLinksOnRight;
  }
};
