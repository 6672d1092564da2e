#include "QarvCalendarDay.h"

#include <cmath>
#include <ctime>

std::int64_t QarvCalendarDay::dayNumber(std::int64_t year, unsigned month, unsigned day) {
  // Count in years starting 1 March, so the leap day ends the year.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 306 days lie between 1 March of year 0 and 1 January of year 1.
  return era * 146097 + dayOfEra - 306;
}

std::int64_t QarvCalendarDay::localDayNumber(PlistDate date) {
  const auto seconds = static_cast<std::time_t>(std::floor(date.toUnix()));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return dayNumber(static_cast<std::int64_t>(local.tm_year) + 1900, static_cast<unsigned>(local.tm_mon + 1),
                   static_cast<unsigned>(local.tm_mday));
}
