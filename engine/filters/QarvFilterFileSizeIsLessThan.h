#pragma once
// Matches files strictly smaller than the value in bytes.

#include <cstdint>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterFileSizeIsLessThan : public QarvFilter {
 public:
  explicit QarvFilterFileSizeIsLessThan(std::uint64_t value) : value_(value) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return item->size() < value_; }
  bool onlyFilerFiles() const override { return true; }

 private:
  std::uint64_t value_;
};
