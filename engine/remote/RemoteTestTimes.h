#pragma once
// Seconds since 1970 of a UTC calendar time, for the tests of remote listings and dates.

#include <cstdint>
#include <ctime>

inline std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return ::timegm(&tm);
}
