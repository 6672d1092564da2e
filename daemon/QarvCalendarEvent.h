#pragma once
// One calendar event that mirrors one entry of a script's schedule: it starts at the entry's next
// date, lasts 20 minutes and repeats every `units` minutes, hours, days, weeks or months (the
// entry's `recurrency`). Its key ("QrvRE-<script URL>-<entry index>") marks it as written by the
// scheduler, so the next update can replace it.
// Value object; any thread. fromPlist() throws std::invalid_argument (or PlistError for a value
// of the wrong type) for a malformed event.

#include <cstdint>
#include <optional>
#include <string>

#include "PlistValue.h"
#include "QarvSchedulingEntry.h"

struct QarvCalendarEvent {
  static constexpr const char* kKeyPrefix = "QrvRE-";
  static constexpr double kDurationSeconds = 1200.0;
  // The largest repeat interval an iCalendar reader is sure to take.
  static constexpr std::int64_t kMaxUnits = 32767;

  std::string key;
  std::string title;
  PlistDate start;
  std::int64_t units = 0;
  std::int64_t recurrency = QarvSchedulingEntry::kDays;

  // The event of entry `index` of the script at `scriptURL`; nothing for a one-time entry, one
  // without a next date or one whose interval a calendar cannot hold.
  static std::optional<QarvCalendarEvent> fromEntry(const QarvSchedulingEntry& entry, const std::string& scriptURL,
                                                    int index, const std::string& scriptName);

  PlistValue toPlist() const;
  static QarvCalendarEvent fromPlist(const PlistValue& value);
};
