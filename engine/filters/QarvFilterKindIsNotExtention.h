#pragma once
// Matches files whose name does not end with the given extension (with its leading ".").

#include "QarvFilterNameEndsWithNot.h"

class QarvFilterKindIsNotExtention : public QarvFilterNameEndsWithNot {
 public:
  using QarvFilterNameEndsWithNot::QarvFilterNameEndsWithNot;
  bool onlyFilerFiles() const override { return true; }
};
