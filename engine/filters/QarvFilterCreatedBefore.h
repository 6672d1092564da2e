#pragma once
// Matches files that have a creation date strictly earlier than the value; an equal date matches neither side.

#include <optional>

#include "PlistValue.h"
#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterCreatedBefore : public QarvFilter {
 public:
  explicit QarvFilterCreatedBefore(PlistDate value) : value_(value.sinceReference) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override {
    const std::optional<PlistDate> date = item->copyCreationDate();
    return date && date->sinceReference < value_;
  }
  bool onlyFilerFiles() const override { return true; }

 private:
  double value_;
};
