/*
 * Computes the run dates of one schedule entry and reads, checks and writes its stored form.
 * Minutes and hours are added to startDate as fixed seconds. Days, weeks and months go through
 * localtime_r and mktime so that a run keeps its local wall-clock time. occurrenceAfter estimates
 * the number of intervals from their mean length and then corrects that count against those
 * calendar dates, and advancePast uses it to move nextDate. Both constructors keep units within
 * 0..kMaxUnits and recurrency within kMinutes..kMonths, and displayDescription relies on that
 * range to index its unit names.
 */
#include "QarvSchedulingEntry.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "QarvScriptFormatError.h"

namespace {

constexpr std::int64_t kMaxUnits = 100000;
constexpr int kMaxCorrections = 64;

// month0 counts from 0 for January. February has 29 days in Gregorian leap years, so 2024 and 2000
// are leap years but 1900 is not.
int daysInMonth(int year, int month0) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month0 == 1 && leap ? 29 : days[month0];
}

}  // namespace

// units 0 is accepted and makes a one-time entry. nextDate starts at startDate, so a new entry is
// first due at its start.
QarvSchedulingEntry::QarvSchedulingEntry(std::int64_t units, std::int64_t recurrency, PlistDate startDate)
    : units_(units), recurrency_(recurrency), startDate_(startDate), nextDate_(startDate) {
  if (units < 0 || units > kMaxUnits) throw std::invalid_argument("scheduling interval out of range");
  if (recurrency < kMinutes || recurrency > kMonths) throw std::invalid_argument("unknown scheduling unit");
}

QarvSchedulingEntry::QarvSchedulingEntry(const QarvPlistReader& stored)
    : QarvStoredObject(stored.dict()),
      units_(stored.integerIn("units", 0, 0, kMaxUnits)),
      recurrency_(stored.integerIn("recurrency", kDays, kMinutes, kMonths)),
      nextDate_(stored.optionalDate("nextDate")) {
  // A stored entry without startDate takes its nextDate instead, and one with neither is rejected.
  std::optional<PlistDate> start = stored.optionalDate("startDate");
  if (!start) start = nextDate_;
  if (!start) throw QarvScriptFormatError(stored.pathOf("startDate") + ": missing");
  startDate_ = *start;
}

double QarvSchedulingEntry::nominalStepSeconds() const {
  switch (recurrency_) {
    case kMinutes: return 60.0 * units_;
    case kHours: return 3600.0 * units_;
    case kDays: return 86400.0 * units_;
    case kWeeks: return 7 * 86400.0 * units_;
    default: return 30.436875 * 86400.0 * units_;  // mean Gregorian month
  }
}

PlistDate QarvSchedulingEntry::occurrence(std::int64_t k) const {
  if (recurrency_ == kMinutes || recurrency_ == kHours)
    return {startDate_.sinceReference + static_cast<double>(k) * nominalStepSeconds()};
  // time_t holds whole seconds, so the fraction is set aside here and added back after mktime.
  double whole = std::floor(startDate_.toUnix());
  double fraction = startDate_.toUnix() - whole;
  std::time_t start = static_cast<std::time_t>(whole);
  std::tm local{};
  localtime_r(&start, &local);
  std::int64_t step = k * units_;
  if (recurrency_ == kMonths) {
    // month can pass 11. For example, tm_mon 10 (November) plus a step of 3 gives 13, so the year
    // grows by 1, the month becomes 1 (February), and a 30th clamps to the 29th in 2024.
    std::int64_t month = local.tm_mon + step;
    local.tm_year += static_cast<int>(month / 12);
    local.tm_mon = static_cast<int>(month % 12);
    local.tm_mday = std::min(local.tm_mday, daysInMonth(local.tm_year + 1900, local.tm_mon));
  } else {
    // An overflowing tm_mday is normalised by mktime, so day 31 plus 1 becomes the 1st of the next
    // month.
    local.tm_mday += static_cast<int>(step * (recurrency_ == kWeeks ? 7 : 1));
  }
  // With the start's flag kept instead, mktime would shift a run by an hour once a daylight-saving
  // change lies between the two days.
  local.tm_isdst = -1;  // let the calendar decide for the new day
  return PlistDate::fromUnix(static_cast<double>(std::mktime(&local)) + fraction);
}

std::optional<PlistDate> QarvSchedulingEntry::occurrenceAfter(PlistDate moment) const {
  if (startDate_ > moment) return startDate_;
  if (units_ == 0) return std::nullopt;
  // Estimate the count of whole intervals from the mean interval, then correct it against the calendar.
  double elapsed = moment.sinceReference - startDate_.sinceReference;
  // For example, a daily entry starting May 1 07:00 UTC with moment May 5 12:00 UTC gives about
  // 4.2 days elapsed, so k is 4.
  auto k = static_cast<std::int64_t>(std::floor(elapsed / nominalStepSeconds()));
  // The mean interval can overshoot, for instance with a 28-day month or a 23-hour day, so k steps
  // back until occurrence(k) is at or before moment. k never goes below 0.
  for (int guard = 0; k > 0 && occurrence(k) > moment && guard < kMaxCorrections; ++guard) --k;
  // Stepping forward returns the first run strictly after moment. In the example that is
  // occurrence(5), May 6 07:00 UTC.
  for (int guard = 0; guard < kMaxCorrections; ++guard) {
    PlistDate candidate = occurrence(++k);
    if (candidate > moment) return candidate;
  }
  return std::nullopt;  // beyond what the calendar functions can represent
}

void QarvSchedulingEntry::advancePast(PlistDate moment) {
  // Only a due entry moves. A spent entry without nextDate stays spent, and one still ahead keeps
  // its date.
  if (nextDate_ && !(*nextDate_ > moment)) nextDate_ = occurrenceAfter(moment);
}

std::string QarvSchedulingEntry::displayDescription() const {
  static const char* unitNames[] = {"minute", "hour", "day", "week", "month"};
  std::time_t start = static_cast<std::time_t>(startDate_.toUnix());
  std::tm local{};
  localtime_r(&start, &local);
  char when[40];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M %Z", &local);
  if (units_ == 0) return std::string("once at ") + when;
  // units 1 drops the count and the plural, giving "every day from ...".
  std::string text = "every " + (units_ == 1 ? std::string() : std::to_string(units_) + " ") + unitNames[recurrency_] +
                     (units_ == 1 ? "" : "s") + " from " + when;
  return text;
}

void QarvSchedulingEntry::writeKnownKeys(PlistDict& dict) const {
  dict["units"] = units_;
  dict["recurrency"] = recurrency_;
  dict["startDate"] = startDate_;
  setOrErase(dict, "nextDate", nextDate_);
}
