/*
 * Negates the base class's suffix test. It is also the base of QarvFilterKindIsNotExtention, which
 * only adds onlyFilerFiles.
 */
#pragma once
// Matches when QarvFilterNameEndsWith does not.

#include "QarvFilterNameEndsWith.h"

class QarvFilterNameEndsWithNot : public QarvFilterNameEndsWith {
 public:
  using QarvFilterNameEndsWith::QarvFilterNameEndsWith;
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return !QarvFilterNameEndsWith::exceptionMatchedBy(item); }
};
