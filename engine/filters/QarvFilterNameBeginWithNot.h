/*
 * Inverts the base class's prefix test, so an empty value, which every name begins with, never
 * matches.
 */
#pragma once
// Matches when QarvFilterNameBeginsWith does not.

#include "QarvFilterNameBeginsWith.h"

class QarvFilterNameBeginWithNot : public QarvFilterNameBeginsWith {
 public:
  using QarvFilterNameBeginsWith::QarvFilterNameBeginsWith;
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return !QarvFilterNameBeginsWith::exceptionMatchedBy(item); }
};
