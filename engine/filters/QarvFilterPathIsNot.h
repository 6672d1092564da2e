#pragma once
// Matches every item but the one it was made for.

#include "QarvFilterPathIs.h"

class QarvFilterPathIsNot : public QarvFilterPathIs {
 public:
  using QarvFilterPathIs::QarvFilterPathIs;
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return !QarvFilterPathIs::exceptionMatchedBy(item); }
};
