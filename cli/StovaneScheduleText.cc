/*
 * Reads the schedule texts of the command line into scheduling values; each reader must match the
 * whole text or it throws std::invalid_argument naming the form it expects.
 */
#include "StovaneScheduleText.h"

#include <regex>
#include <stdexcept>

std::pair<std::int64_t, std::int64_t> StovaneScheduleText::interval(const std::string& text) {
  // A first digit from 1 to 9 and at most five digits keep the count within 1..99999, and the unit
  // letter is case-sensitive (m minutes, M months).
  static const std::regex form("([1-9][0-9]{0,4})([mhdwM])");
  std::smatch match;
  if (!std::regex_match(text, match, form))
    throw std::invalid_argument("\"" + text +
                                "\": an interval is a number and a unit: m (minutes), h, d, w or M (months), as 1d");
  static const std::string units = "mhdwM";
  // The unit's position in "mhdwM" becomes the recurrency, so "6h" gives {6, 1} and "3M" gives {3,
  // 4}.
  return {std::stoll(match[1]), static_cast<std::int64_t>(units.find(match[2].str()[0]))};
}

PlistDate StovaneScheduleText::date(const std::string& text) {
  std::tm local{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M", &local);
  // A second attempt accepts a T between date and time; any text left over after either form
  // fails.
  if (!end || *end) end = strptime(text.c_str(), "%Y-%m-%dT%H:%M", &local);
  if (!end || *end) throw std::invalid_argument("\"" + text + "\": a date is local time, as \"2024-05-01 09:00\"");
  // Setting tm_isdst to -1 lets mktime decide whether daylight saving applies on that local date.
  local.tm_isdst = -1;
  return PlistDate::fromUnix(static_cast<double>(std::mktime(&local)));
}

PlistDate StovaneScheduleText::nextTimeOfDay(const std::string& text, std::time_t now) {
  static const std::regex form("([01]?[0-9]|2[0-3]):([0-5][0-9])");
  std::smatch match;
  if (!std::regex_match(text, match, form))
    throw std::invalid_argument("\"" + text + "\": a time of day is HH:MM, from 00:00 to 23:59");
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = std::stoi(match[1]);
  local.tm_min = std::stoi(match[2]);
  local.tm_sec = 0;
  local.tm_isdst = -1;
  // mktime normalises its argument, so today's attempt works on a copy and local keeps its fields
  // for the next-day retry.
  std::tm today = local;
  std::time_t candidate = std::mktime(&today);
  // A time that has passed or is exactly now moves to the same time tomorrow: at 14:00, asking for
  // 02:00 gives tomorrow's 02:00; mktime carries a day past the month's end into the next month.
  if (candidate <= now) {
    local.tm_mday += 1;
    candidate = std::mktime(&local);
  }
  return PlistDate::fromUnix(static_cast<double>(candidate));
}
