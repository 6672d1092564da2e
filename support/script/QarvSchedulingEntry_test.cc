/*
 * Checks the date arithmetic of schedule entries and how scheduling options consume runs, with TZ
 * forced to a zone that has daylight saving. Expected dates are built with timegm and compared as
 * UTC text, so the expected side never passes through the code under test and a failure prints two
 * readable dates. The first test walks a table of cases through occurrenceAfter under
 * SCOPED_TRACE. The option tests then call nextExecution and updateNextExecutionDateAfterRunning
 * in sequence, because each step depends on the dates the previous call left in the entries.
 */
#include "QarvSchedulingEntry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "QarvSchedulingOptions.h"

namespace {

// Runs the tests in a zone with daylight saving (last Sunday of March and of October).
class InParisTime : public ::testing::Test {
 protected:
  // tzset is needed after setenv so that localtime_r and mktime read the new zone. The previous
  // value is saved for TearDown.
  void SetUp() override {
    const char* previous = std::getenv("TZ");
    if (previous) previous_ = previous;
    hadPrevious_ = previous != nullptr;
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
  // Restores TZ exactly, unsetting it when it was absent, so later tests see the zone they started
  // with.
  void TearDown() override {
    if (hadPrevious_)
      setenv("TZ", previous_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// A UTC wall-clock time, computed without the code under test.
PlistDate utc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return PlistDate::fromUnix(static_cast<double>(timegm(&tm)));
}

// An absent date prints as "none", so an expected nullopt compares equal only to an absent result.
std::string text(const std::optional<PlistDate>& date) {
  if (!date) return "none";
  std::time_t t = static_cast<std::time_t>(date->toUnix());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buffer;
}

using QarvSchedulingEntryTest = InParisTime;

TEST_F(QarvSchedulingEntryTest, NextDateAfterAMoment) {
  using E = QarvSchedulingEntry;
  struct Case {
    const char* what;
    std::int64_t units;
    std::int64_t recurrency;
    PlistDate start;
    PlistDate moment;
    std::optional<PlistDate> expected;
  };
  // Europe/Paris is UTC+1 in winter and UTC+2 in summer, so 09:00 local is 08:00 UTC before the
  // spring change and 07:00 UTC after it. The 6-hour case ignores the change and steps 21:00,
  // 03:00, 09:00 UTC.
  const Case cases[] = {
      {"every 15 minutes", 15, E::kMinutes, utc(2024, 5, 1, 8), utc(2024, 5, 1, 9, 0, 1), utc(2024, 5, 1, 9, 15)},
      {"a moment on a run gives the next run", 15, E::kMinutes, utc(2024, 5, 1, 8), utc(2024, 5, 1, 9),
       utc(2024, 5, 1, 9, 15)},
      {"hours are fixed lengths across the spring change", 6, E::kHours, utc(2024, 3, 30, 21), utc(2024, 3, 31, 5),
       utc(2024, 3, 31, 9)},
      {"daily 09:00 stays 09:00 local after the spring change", 1, E::kDays, utc(2024, 3, 29, 8), utc(2024, 4, 1, 0),
       utc(2024, 4, 1, 7)},
      {"daily 09:00 stays 09:00 local after the autumn change", 1, E::kDays, utc(2024, 10, 25, 7), utc(2024, 10, 28, 0),
       utc(2024, 10, 28, 8)},
      {"every 2 weeks", 2, E::kWeeks, utc(2024, 1, 1, 9), utc(2024, 1, 10, 0), utc(2024, 1, 15, 9)},
      {"monthly on the 31st runs on the 29th of a leap February", 1, E::kMonths, utc(2024, 1, 31, 8),
       utc(2024, 2, 1, 0), utc(2024, 2, 29, 8)},
      {"and on the 31st again in March (summer time)", 1, E::kMonths, utc(2024, 1, 31, 8), utc(2024, 3, 1, 0),
       utc(2024, 3, 31, 7)},
      {"and on the 30th in April", 1, E::kMonths, utc(2024, 1, 31, 8), utc(2024, 4, 1, 0), utc(2024, 4, 30, 7)},
      {"every 3 months across a year end", 3, E::kMonths, utc(2023, 11, 30, 8), utc(2024, 1, 1, 0),
       utc(2024, 2, 29, 8)},
      {"a series that has not started yet", 1, E::kDays, utc(2030, 1, 1, 8), utc(2024, 1, 1, 0), utc(2030, 1, 1, 8)},
      {"decades after the start", 1, E::kDays, utc(2000, 1, 1, 8), utc(2030, 6, 15, 12), utc(2030, 6, 16, 7)},
      {"a one-time entry still ahead", 0, E::kDays, utc(2024, 6, 1, 10), utc(2024, 5, 1, 0), utc(2024, 6, 1, 10)},
      {"a one-time entry already past", 0, E::kDays, utc(2024, 6, 1, 10), utc(2024, 6, 1, 10), std::nullopt},
  };
  // Each case builds a fresh entry, so the cases share no state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QarvSchedulingEntry entry(c.units, c.recurrency, c.start);
    EXPECT_EQ(text(c.expected), text(entry.occurrenceAfter(c.moment)));
  }
}

TEST_F(QarvSchedulingEntryTest, RefusesIntervalsItCannotKeep) {
  EXPECT_THROW(QarvSchedulingEntry(-1, QarvSchedulingEntry::kDays, utc(2024, 1, 1, 0)), std::invalid_argument);
  // Recurrency 5 is one past kMonths.
  EXPECT_THROW(QarvSchedulingEntry(1, 5, utc(2024, 1, 1, 0)), std::invalid_argument);
}

using QarvSchedulingOptionsTest = InParisTime;

TEST_F(QarvSchedulingOptionsTest, NextExecutionIsTheEarliestLiveEntry) {
  QarvSchedulingOptions options;
  EXPECT_FALSE(options.nextExecution());
  options.schedulingTable.emplace_back(1, QarvSchedulingEntry::kDays, utc(2024, 5, 2, 7));
  // The one-time entry at 18:00 UTC is earlier than the daily one, so nextExecution picks it.
  options.schedulingTable.emplace_back(0, QarvSchedulingEntry::kDays, utc(2024, 5, 1, 18));
  EXPECT_EQ(text(utc(2024, 5, 1, 18)), text(options.nextExecution()));

  // The one-time entry runs and is spent; the daily one is not yet due and keeps its date.
  options.updateNextExecutionDateAfterRunning(utc(2024, 5, 1, 18, 0, 2));
  // Now (18:00:02) is after the due 18:00, so now is consumed. Index 1, the one-time entry, is
  // spent, and the daily entry, still ahead, keeps its date.
  EXPECT_FALSE(options.schedulingTable[1].nextDate());
  EXPECT_EQ(text(utc(2024, 5, 2, 7)), text(options.nextExecution()));
}

TEST_F(QarvSchedulingOptionsTest, AnEarlyTimerAdvancesOnceAndALateOneSkipsMissedRuns) {
  QarvSchedulingOptions options;
  options.schedulingTable.emplace_back(1, QarvSchedulingEntry::kDays, utc(2024, 5, 1, 7));

  // Fired half a second before the run is due: the run is consumed, not repeated a moment later.
  options.updateNextExecutionDateAfterRunning(PlistDate{utc(2024, 5, 1, 7).sinceReference - 0.5});
  // Now is before the due 07:00, so 07:00 is consumed and the next run must be strictly after it,
  // on May 2.
  EXPECT_EQ(text(utc(2024, 5, 2, 7)), text(options.nextExecution()));

  // The computer was off for three days: one run now, the next at the usual hour.
  options.updateNextExecutionDateAfterRunning(utc(2024, 5, 5, 12));
  // The consumed moment is now, May 5 12:00 UTC. The first daily run after it is May 6 07:00 UTC,
  // so the runs of May 3 to 5 are skipped rather than replayed one by one.
  EXPECT_EQ(text(utc(2024, 5, 6, 7)), text(options.nextExecution()));
}

}  // namespace
