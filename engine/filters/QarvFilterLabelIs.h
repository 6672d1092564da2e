#pragma once
// Matches items whose colour label, read as a signed 16-bit number, equals the value.

#include <cstdint>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterLabelIs : public QarvFilter {
 public:
  explicit QarvFilterLabelIs(std::int32_t label) : label_(label) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override {
    return static_cast<std::int16_t>(item->getLabelNumber()) == label_;
  }

 private:
  std::int32_t label_;
};
