#pragma once
// Matches when the item's name ends with the value.

#include <string>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterNameEndsWith : public QarvFilter {
 public:
  explicit QarvFilterNameEndsWith(std::string value) : value_(std::move(value)) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return item->getName().ends_with(value_); }

 private:
  std::string value_;
};
