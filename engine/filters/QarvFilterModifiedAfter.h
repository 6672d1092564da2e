#pragma once
// Matches files that have a modification date strictly later than the value; an equal date matches neither side.

#include <optional>

#include "PlistValue.h"
#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterModifiedAfter : public QarvFilter {
 public:
  explicit QarvFilterModifiedAfter(PlistDate value) : value_(value.sinceReference) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override {
    const std::optional<PlistDate> date = item->copyModificationDate();
    return date && date->sinceReference > value_;
  }
  bool onlyFilerFiles() const override { return true; }

 private:
  double value_;
};
