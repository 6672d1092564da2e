#pragma once
// Replaces a source-side item by a hard link. Roles as QarvObjectActionOverwriteHardLinkBase.
// Unlike the other Left actions it keeps the default "to the right" answer, which only files its
// (zero) sizes under the right side.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionOverwriteHardLinkBase.h"

class QarvObjectActionOverwriteHardLinkLeft : public QarvObjectActionOverwriteHardLinkBase {
 public:
  using QarvObjectActionOverwriteHardLinkBase::QarvObjectActionOverwriteHardLinkBase;

  int getTypeId() const override { return QarvActionTypeOverwriteHardLinkLeft; }
  std::string getActionAttributedStringFileName() const override { return "CreateHardLinkLeft"; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::HardLinksOnLeft;
  }
};
