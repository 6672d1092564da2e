#pragma once
// Replaces a destination item by a hard link. Roles as QarvObjectActionOverwriteHardLinkBase.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionOverwriteHardLinkBase.h"

class QarvObjectActionOverwriteHardLinkRight : public QarvObjectActionOverwriteHardLinkBase {
 public:
  using QarvObjectActionOverwriteHardLinkBase::QarvObjectActionOverwriteHardLinkBase;

  int getTypeId() const override { return QarvActionTypeOverwriteHardLinkRight; }
  std::string getActionAttributedStringFileName() const override { return "CreateHardLinkRight"; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::HardLinksOnRight;
  }
};
