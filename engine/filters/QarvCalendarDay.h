#pragma once
// Calendar days of dates in the process's local time zone (TZ, with its daylight-saving rules), as used
// by the "created on" and "modified on" rules. Stateless; any thread (localtime_r).

#include <cstdint>

#include "PlistValue.h"

class QarvCalendarDay {
 public:
  // Days since 1 January of year 1 of the proleptic Gregorian calendar, of the local day holding `date`.
  static std::int64_t localDayNumber(PlistDate date);
  // The same count for a civil date (month 1..12, day 1..31).
  static std::int64_t dayNumber(std::int64_t year, unsigned month, unsigned day);
};
