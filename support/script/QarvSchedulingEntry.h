#pragma once
// One line of a script's schedule: first run at `startDate`, then every `units` × `recurrency` (minutes,
// hours, days, weeks or months). `nextDate` is the next run this entry asks for; an entry without one is spent
// (a one-time entry that has run). Days, weeks and months follow the local calendar (a daily 09:00 stays at
// 09:00 across daylight-saving changes; a monthly run on the 31st runs on the last day of shorter months);
// minutes and hours are fixed lengths of time.
// Stored as { "units", "recurrency", "startDate", "nextDate" }. Value object; no shared state.
// Throws QarvScriptFormatError from the stored-form constructor and std::invalid_argument from the other.

#include <cstdint>
#include <optional>

#include "QarvPlistReader.h"
#include "QarvStoredObject.h"

class QarvSchedulingEntry : public QarvStoredObject {
 public:
  enum Recurrency : std::int64_t { kMinutes = 0, kHours = 1, kDays = 2, kWeeks = 3, kMonths = 4 };

  // units 0 makes a one-time entry at startDate.
  QarvSchedulingEntry(std::int64_t units, std::int64_t recurrency, PlistDate startDate);
  explicit QarvSchedulingEntry(const QarvPlistReader& stored);

  std::int64_t units() const { return units_; }
  std::int64_t recurrency() const { return recurrency_; }
  PlistDate startDate() const { return startDate_; }
  const std::optional<PlistDate>& nextDate() const { return nextDate_; }

  // The first run of the series strictly after `moment`; nothing for a one-time entry whose date is not
  // after `moment`.
  std::optional<PlistDate> occurrenceAfter(PlistDate moment) const;
  // Moves nextDate to the first run after `moment` when it is due (at or before `moment`).
  void advancePast(PlistDate moment);

  // "every 2 days from 2024-05-01 09:00 (local)" for people.
  std::string displayDescription() const;

 private:
  void writeKnownKeys(PlistDict& dict) const override;
  // The k-th run of the series (k = 0 is startDate).
  PlistDate occurrence(std::int64_t k) const;
  // Length of one interval in seconds; the mean length for calendar units.
  double nominalStepSeconds() const;

  std::int64_t units_;
  std::int64_t recurrency_;
  PlistDate startDate_;
  std::optional<PlistDate> nextDate_;
};
