#pragma once
// Matches files whose creation date falls on the same calendar day as the value, in the process's
// local time zone (TZ), whatever the hours.

#include <cstdint>
#include <optional>

#include "PlistValue.h"
#include "QarvCalendarDay.h"
#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFilterCreatedOn : public QarvFilter {
 public:
  explicit QarvFilterCreatedOn(PlistDate value) : day_(QarvCalendarDay::localDayNumber(value)) {}
  bool exceptionMatchedBy(QarvFSObjectInfo* item) override {
    const std::optional<PlistDate> date = item->copyCreationDate();
    return date && QarvCalendarDay::localDayNumber(*date) == day_;
  }
  bool onlyFilerFiles() const override { return true; }

 private:
  std::int64_t day_;
};
