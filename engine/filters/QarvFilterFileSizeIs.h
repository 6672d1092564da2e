#pragma once
// Matches files whose size is within 1 % of the value, exclusive, and never less strict than the
// exact size: a value under 100 bytes matches that size only.

#include <algorithm>
#include <cstdint>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterFileSizeIs : public QarvFilter {
 public:
  explicit QarvFilterFileSizeIs(std::uint64_t value) : value_(value), tolerance_(std::max<std::uint64_t>(value / 100, 1)) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override {
    const std::uint64_t size = item->size();
    return (size > value_ ? size - value_ : value_ - size) < tolerance_;
  }
  bool onlyFilerFiles() const override { return true; }

 private:
  std::uint64_t value_;
  std::uint64_t tolerance_;
};
