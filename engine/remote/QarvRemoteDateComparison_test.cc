/*
 * Drives compare and offset learning with fixed times. Exact times match within 2 seconds and
 * sizes always count. A learned offset makes listed minutes match within 60 seconds or one hour
 * off, and a failed attempt leaves the one-hour and calendar-day rules.
 */
#include "QarvRemoteDateComparison.h"

#include <gtest/gtest.h>

#include <ctime>

#include "RemoteTestTimes.h"

namespace {

using Precision = QarvRemoteListingTime::Precision;
using Remote = QarvRemoteDateComparison::RemoteSide;
using Local = QarvRemoteDateComparison::LocalSide;

// A local file of `size` bytes at `seconds` plus `nanoseconds`; the nanoseconds make a fractional
// local time for the two-second rule.
Local local(std::int64_t seconds, std::uint64_t size = 10, long nanoseconds = 0) {
  return {{static_cast<time_t>(seconds), nanoseconds}, size, false};
}
Remote remote(Precision precision, std::int64_t seconds, std::uint64_t size = 10) {
  return {{precision, seconds}, size, false};
}

// An exact time with 56 seconds past the minute, so cutting it to the minute moves it back 56
// seconds.
const std::int64_t kExact = utc(2026, 12, 16, 12, 34, 56);

TEST(QarvRemoteDateComparison, ExactTimesCompareWithinTwoSecondsAndSizesAlwaysCount) {
  QarvRemoteDateComparison comparison;
  struct Case {
    const char* what;
    Remote remote;
    Local local;
    QarvCompareResult expected;
  } cases[] = {
      {"same second", remote(Precision::Second, kExact), local(kExact, 10, 900000000), QarvCompareEqual},
      {"1.9 s apart", remote(Precision::Second, kExact), local(kExact - 2, 10, 100000000), QarvCompareEqual},
      {"remote 3 s later", remote(Precision::Second, kExact + 3), local(kExact), QarvCompareLeftNewer},
      {"local 3 s later", remote(Precision::Second, kExact), local(kExact + 3), QarvCompareRightNewer},
      {"same time, other size", remote(Precision::Second, kExact, 11), local(kExact, 10), QarvCompareIncompatible},
      {"no remote time", remote(Precision::None, 0), local(kExact), QarvCompareRightNewer},
      {"file against folder", remote(Precision::Second, kExact), {{kExact, 0}, 10, true}, QarvCompareIncompatible},
      {"folders of other sizes", {{Precision::Second, kExact}, 4096, true}, {{kExact, 0}, 60, true},
       QarvCompareEqual},
  };
  // "1.9 s apart" is local kExact - 2 + 0.1, a difference of 1.9 ≤ 2, so equal. The folder case
  // differs only in size, which folders ignore.
  for (const Case& c : cases) EXPECT_EQ(comparison.compare(c.remote, c.local), c.expected) << c.what;
}

TEST(QarvRemoteDateComparison, TheServersOffsetIsLearnedFromOneExactTimeAndListedMinutesCompareWithinAMinute) {
  struct Zone {
    const char* what;
    std::int64_t offset;
  } zones[] = {{"UTC", 0}, {"UTC+1", 3600}, {"UTC-8", -8 * 3600}, {"UTC+5:45", 5 * 3600 + 45 * 60}};
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.what);
    QarvRemoteDateComparison comparison;
    EXPECT_TRUE(comparison.wantsOffset());
    // The listing shows the server's wall clock, seconds cut off.
    const std::int64_t listed = (kExact + zone.offset) / 60 * 60;
    // With UTC, listed is kExact - 56, a difference of -56 that rounds to offset 0 and leaves
    // residue -56, inside (-60, 0]. Every zone here is a whole number of quarter hours, so it
    // rounds back exactly.
    ASSERT_TRUE(comparison.learnOffset({Precision::Minute, listed}, kExact));
    EXPECT_FALSE(comparison.wantsOffset());
    EXPECT_EQ(comparison.offset(), zone.offset);

    // listed - offset - kExact = -56, under 60 in size, so equal; with local + 120 it is -176,
    // which no shift of 0 or ±3600 brings under 60.
    EXPECT_EQ(comparison.compare(remote(Precision::Minute, listed), local(kExact)), QarvCompareEqual);
    // A same-size edit ten minutes later is a change, and so is one two minutes later.
    EXPECT_EQ(comparison.compare(remote(Precision::Minute, listed), local(kExact + 600)), QarvCompareRightNewer);
    EXPECT_EQ(comparison.compare(remote(Precision::Minute, listed), local(kExact + 120)), QarvCompareRightNewer);
    EXPECT_EQ(comparison.compare(remote(Precision::Minute, listed + 600), local(kExact)), QarvCompareLeftNewer);
    // An item dated across a daylight-saving change is listed one hour off.
    EXPECT_EQ(comparison.compare(remote(Precision::Minute, listed - 3600), local(kExact)), QarvCompareEqual);
  }
}

TEST(QarvRemoteDateComparison, WhenLearningFailsTheHourAndDayRulesHold) {
  struct Attempt {
    const char* what;
    QarvRemoteListingTime listed;
  } attempts[] = {
      {"item listed with a day only", {Precision::Day, utc(2026, 12, 16)}},
      {"no time zone is 20 hours off", {Precision::Minute, (kExact + 20 * 3600) / 60 * 60}},
      {"listed time after the exact one", {Precision::Minute, kExact + 120}},
  };
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.what);
    QarvRemoteDateComparison comparison;
    // Failures: a day-only time; a 72000-second offset beyond the 14-hour limit; and a listed time
    // 120 seconds late, which rounds to offset 0 but leaves a residue of +120.
    EXPECT_FALSE(comparison.learnOffset(attempt.listed, kExact));
    EXPECT_FALSE(comparison.wantsOffset());
    EXPECT_EQ(comparison.offset(), std::nullopt);
    const std::int64_t listed = utc(2026, 12, 16, 12, 34);
    // With no offset a listed minute matches within 3600 seconds inclusive, so 3600 is equal and
    // 3601 is newer locally.
    EXPECT_EQ(comparison.compare(remote(Precision::Minute, listed), local(listed + 3600)), QarvCompareEqual);
    EXPECT_EQ(comparison.compare(remote(Precision::Minute, listed), local(listed + 3601)), QarvCompareRightNewer);
    // 600 seconds apart is inside the hour, so only the sizes (9 against 10) decide, giving
    // incompatible.
    EXPECT_EQ(comparison.compare(remote(Precision::Minute, listed, 9), local(listed + 600)), QarvCompareIncompatible);
  }
  QarvRemoteDateComparison none;
  none.learningFailed();
  EXPECT_FALSE(none.wantsOffset());
}

TEST(QarvRemoteDateComparison, ItemsListedWithADayOnlyCompareByTheServersCalendarDay) {
  QarvRemoteDateComparison unknown;
  unknown.learningFailed();
  const std::int64_t day = utc(2024, 3, 5);
  // With no offset, local seconds are used as they are: 18 hours in is the same day, 25 hours the
  // next day, and one hour before the previous day.
  EXPECT_EQ(unknown.compare(remote(Precision::Day, day), local(day + 18 * 3600)), QarvCompareEqual);
  EXPECT_EQ(unknown.compare(remote(Precision::Day, day), local(day + 25 * 3600)), QarvCompareRightNewer);
  EXPECT_EQ(unknown.compare(remote(Precision::Day, day), local(day - 3600)), QarvCompareLeftNewer);

  QarvRemoteDateComparison plusTwo;
  ASSERT_TRUE(plusTwo.learnOffset({Precision::Minute, (kExact + 7200) / 60 * 60}, kExact));
  // 23:00 UTC is already the next day on a server two hours ahead.
  EXPECT_EQ(plusTwo.compare(remote(Precision::Day, day), local(day + 23 * 3600)), QarvCompareRightNewer);
  EXPECT_EQ(plusTwo.compare(remote(Precision::Day, day + 86400), local(day + 23 * 3600)), QarvCompareEqual);
}

}  // namespace
