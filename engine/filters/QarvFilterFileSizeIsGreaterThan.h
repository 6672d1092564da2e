#pragma once
// Matches files strictly larger than the value in bytes.

#include <cstdint>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterFileSizeIsGreaterThan : public QarvFilter {
 public:
  explicit QarvFilterFileSizeIsGreaterThan(std::uint64_t value) : value_(value) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override { return item->size() > value_; }
  bool onlyFilerFiles() const override { return true; }

 private:
  std::uint64_t value_;
};
