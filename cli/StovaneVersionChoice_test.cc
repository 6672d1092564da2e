/*
 * Checks resolve() on four dates, two seconds apart on one day, with TZ set to UTC so local-time
 * text is fixed. The cases cover numbers in and out of range, "latest", prefixes naming one date
 * or several, the 'T' and dashed-time forms, a day with no backup, and empty text.
 */
#include "StovaneVersionChoice.h"

#include <gtest/gtest.h>

#include "ScopedEnv.h"

namespace {

PlistDate utc(int day, int hour, int minute, int second) {
  // 2026-12-<day> in UTC.
  const double midnight = 1796083200.0 + (day - 1) * 86400.0;  // 2026-12-01 00:00:00 UTC
  // The extra 0.25 s checks that display() floors to the whole second instead of rounding.
  return PlistDate::fromUnix(midnight + hour * 3600 + minute * 60 + second + 0.25);
}

}  // namespace

TEST(StovaneVersionChoice, ResolvesNumbersLatestAndTheBeginningOfOneDate) {
  ScopedEnv tz;
  tz.set("TZ", "UTC");
  // tzset() makes localtime_r read the TZ just set, so display() prints UTC.
  tzset();
  const std::vector<PlistDate> dates = {utc(14, 9, 0, 0), utc(16, 9, 7, 8), utc(16, 9, 7, 9), utc(16, 18, 0, 0)};
  EXPECT_EQ(StovaneVersionChoice::display(dates[1]), "2026-12-16 09:07:08");
  struct Case {
    std::string typed;
    std::optional<std::size_t> index;
    std::vector<std::size_t> candidates;
  } cases[] = {
      {"1", 0, {}},
      {"4", 3, {}},
      {"5", std::nullopt, {}},
      {"0", std::nullopt, {}},
      {"latest", 3, {}},
      {"2026-12-14", 0, {0}},
      {"2026-12-16", std::nullopt, {1, 2, 3}},
      {"2026-12-16 09:07", std::nullopt, {1, 2}},
      {"2026-12-16T09:07:09", 2, {2}},
      {"2026-12-16 09-07-08", 1, {1}},
      {"2026-12-15", std::nullopt, {}},
      {"", std::nullopt, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    const StovaneVersionChoice::Resolved resolved = StovaneVersionChoice::resolve(c.typed, dates);
    EXPECT_EQ(resolved.index, c.index) << c.typed;
    EXPECT_EQ(resolved.candidates, c.candidates) << c.typed;
  }
  // "latest" with no dates gives no index rather than an index below zero.
  EXPECT_FALSE(StovaneVersionChoice::resolve("latest", {}).index);
}
