#pragma once
// Matches when the item's name is exactly the value (bytes compared, letter case counts).

#include <string>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterNameEquals : public QarvFilter {
 public:
  explicit QarvFilterNameEquals(std::string value) : value_(std::move(value)) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return item->getName() == value_; }

 private:
  std::string value_;
};
