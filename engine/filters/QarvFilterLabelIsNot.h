#pragma once
// Matches items whose colour label differs from the value.

#include "QarvFilterLabelIs.h"

class QarvFilterLabelIsNot : public QarvFilterLabelIs {
 public:
  using QarvFilterLabelIs::QarvFilterLabelIs;
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return !QarvFilterLabelIs::exceptionMatchedBy(item); }
};
