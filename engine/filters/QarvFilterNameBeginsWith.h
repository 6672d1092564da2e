#pragma once
// Matches when the item's name starts with the value.

#include <string>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterNameBeginsWith : public QarvFilter {
 public:
  explicit QarvFilterNameBeginsWith(std::string value) : value_(std::move(value)) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return item->getName().starts_with(value_); }

 private:
  std::string value_;
};
