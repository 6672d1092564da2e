#pragma once
// Matches files that do not conform to a type identifier.

#include "QarvFilterKindIs.h"

class QarvFilterKindIsNot : public QarvFilterKindIs {
 public:
  using QarvFilterKindIs::QarvFilterKindIs;
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return !QarvFilterKindIs::exceptionMatchedBy(item); }
};
