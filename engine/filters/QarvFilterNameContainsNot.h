/*
 * Negates the base class's literal search; an empty value occurs in every name, so this then
 * matches nothing.
 */
#pragma once
// Matches when QarvFilterNameContains does not.

#include "QarvFilterNameContains.h"

class QarvFilterNameContainsNot : public QarvFilterNameContains {
 public:
  using QarvFilterNameContains::QarvFilterNameContains;
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return !QarvFilterNameContains::exceptionMatchedBy(item); }
};
