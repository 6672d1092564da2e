#pragma once
// The schedule words of the command line, read into the scheduling entries' terms:
//   intervals   "30m", "6h", "1d", "2w", "3M"  (minutes, hours, days, weeks, months; 1 to 99999)
//   dates       "2024-05-01 09:00" or "2024-05-01T09:00", local time
//   times       "02:00", local time of day
// Stateless; any thread. Each reader throws std::invalid_argument saying what form it expects.

#include <cstdint>
#include <ctime>
#include <utility>
#include <string>

#include "PlistValue.h"

class StovaneScheduleText {
 public:
  // {units, recurrency} of a QarvSchedulingEntry.
  static std::pair<std::int64_t, std::int64_t> interval(const std::string& text);
  static PlistDate date(const std::string& text);
  // The first moment at that time of day strictly after `now`: today's or tomorrow's.
  static PlistDate nextTimeOfDay(const std::string& text, std::time_t now);
};
