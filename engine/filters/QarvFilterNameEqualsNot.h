/*
 * Inherits the name-equality filter's constructors and state, and answers the negation of its
 * match for each item.
 */
#pragma once
// Matches when QarvFilterNameEquals does not.

#include "QarvFilterNameEquals.h"

class QarvFilterNameEqualsNot : public QarvFilterNameEquals {
 public:
  using QarvFilterNameEquals::QarvFilterNameEquals;
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return !QarvFilterNameEquals::exceptionMatchedBy(item); }
};
