#pragma once
// Matches when the value occurs literally in the item's name.

#include <string>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterNameContains : public QarvFilter {
 public:
  explicit QarvFilterNameContains(std::string value) : value_(std::move(value)) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return item->getName().find(value_) != std::string::npos; }

 private:
  std::string value_;
};
