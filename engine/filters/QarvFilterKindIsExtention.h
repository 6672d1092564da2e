#pragma once
// Matches files whose name ends with an extension given with its leading "." (letter case counts).

#include "QarvFilterNameEndsWith.h"

class QarvFilterKindIsExtention : public QarvFilterNameEndsWith {
 public:
  using QarvFilterNameEndsWith::QarvFilterNameEndsWith;
  bool onlyFilerFiles() const override { return true; }
};
