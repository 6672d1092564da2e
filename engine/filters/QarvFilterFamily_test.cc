// The single-criterion filters on real items: exact name comparisons, kinds through the type table, size
// boundaries, calendar days across a daylight-saving change in two time zones, labels and visibility.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "QarvFilterFileSizeIs.h"
#include "QarvFilterFileSizeIsGreaterThan.h"
#include "QarvFilterFileSizeIsLessThan.h"
#include "QarvFilterKindIs.h"
#include "QarvFilterKindIsExtention.h"
#include "QarvFilterKindIsNot.h"
#include "QarvFilterLabelIs.h"
#include "QarvFilterLabelIsNot.h"
#include "QarvFilterModifiedAfter.h"
#include "QarvFilterModifiedBefore.h"
#include "QarvFilterModifiedOn.h"
#include "QarvFilterNameBeginWithNot.h"
#include "QarvFilterNameBeginsWith.h"
#include "QarvFilterNameContains.h"
#include "QarvFilterNameContainsNot.h"
#include "QarvFilterNameEndsWith.h"
#include "QarvFilterNameEquals.h"
#include "QarvFilterNameEqualsNot.h"
#include "QarvFilterVisibility.h"
#include "QarvLocalFSObjectInfo.h"
#include "ScopedEnv.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

namespace {

// Filters run on real files in a temporary folder, read through the same info objects the
// comparison uses.
class FilterFamily : public ::testing::Test {
 protected:
  // A real file named `name` of `size` bytes (sparse), as the comparison would meet it.
  QarvLocalFSObjectInfo::Ref file(const std::string& name, off_t size = 0) {
    const std::string path = dir.file(name);
    storage_test::writeFile(path, "");
    // truncate sets the length without writing data. Calling it again on an existing name resizes
    // that file, which the size test relies on.
    storage_test::check(::truncate(path.c_str(), size) == 0, "truncate");
    return QarvLocalFSObjectInfo::createWithPath(path);
  }
  QarvLocalFSObjectInfo::Ref fileModifiedAt(const std::string& name, std::time_t unixSeconds) {
    auto item = file(name);
    // Sets both the access time and the modification time. refreshInfo then makes the already-made
    // item read the new times.
    storage_test::setTimes(dir.file(name), {unixSeconds, 0}, {unixSeconds, 0});
    item->refreshInfo();
    return item;
  }

  TestTempDir dir;
};

// Each case makes its own file, and its name is printed when the case fails.
TEST_F(FilterFamily, NameRulesCompareBytesExactlyAndTheirNegationsAnswerTheOpposite) {
  struct Case {
    std::shared_ptr<QarvFilter> filter;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {std::make_shared<QarvFilterNameEquals>("Cache"), "Cache", true},
      {std::make_shared<QarvFilterNameEquals>("Cache"), "cache", false},
      {std::make_shared<QarvFilterNameEqualsNot>("Cache"), "cache", true},
      {std::make_shared<QarvFilterNameContains>("tmp"), "mytmpfile", true},
      {std::make_shared<QarvFilterNameContains>("tmp"), "myTMPfile", false},
      {std::make_shared<QarvFilterNameContainsNot>("tmp"), "mytmpfile", false},
      {std::make_shared<QarvFilterNameBeginsWith>("old"), "old.tmp.txt", true},
      {std::make_shared<QarvFilterNameBeginWithNot>("old"), "bold", true},
      {std::make_shared<QarvFilterNameEndsWith>(".txt"), "old.tmp.txt", true},
      {std::make_shared<QarvFilterKindIsExtention>(".psd"), "photo.psd", true},
      {std::make_shared<QarvFilterKindIsExtention>(".psd"), "photo.PSD", false},
  };
  for (const Case& c : cases) {
    auto item = file(c.name);
    EXPECT_EQ(c.filter->exceptionMatchedBy(item.get()), c.matches) << c.name;
  }
}

TEST_F(FilterFamily, KindsComeFromTheTypeTableAndTheItemsRealKind) {
  struct Case {
    const char* name;
    const char* type;
    bool conforms;
  };
  // "photo.JPG" conforming while the ".psd" extension filter rejects "photo.PSD" shows that the
  // type table ignores letter case where the name suffix test does not. A name with no extension,
  // and one made only of a dot and extension, conform to nothing.
  const Case cases[] = {
      {"photo.JPG", "public.image", true},      {"photo.psd", "public.image", true},
      {"song.flac", "public.audio", true},      {"clip.mkv", "public.movie", true},
      {"clip.mkv", "public.audio", false},      {"notes.txt", "public.text", true},
      {"report.docx", "org.openxmlformats.openxml", true}, {"paper.pdf", "com.adobe.pdf", true},
      {"README", "public.text", false},         {".jpg", "public.image", false},
  };
  for (const Case& c : cases) {
    auto item = file(c.name);
    EXPECT_EQ(QarvFilterKindIs(c.type).exceptionMatchedBy(item.get()), c.conforms) << c.name << " " << c.type;
    // The negated kind filter must answer the opposite of QarvFilterKindIs for every case.
    EXPECT_NE(QarvFilterKindIsNot(c.type).exceptionMatchedBy(item.get()), c.conforms) << c.name;
  }
  // The link is taken from a listing of the folder, so the item is the link itself. It conforms to
  // the resolvable type and not to its target's image type.
  storage_test::check(::symlink("photo.JPG", dir.file("link.jpg").c_str()) == 0, "symlink");
  auto link = QarvLocalFSObjectInfo::createWithPathEvenIfMissing(dir.path());
  auto linkItem = storage_test::childNamed(link.get(), "link.jpg");
  ASSERT_TRUE(linkItem);
  EXPECT_TRUE(QarvFilterKindIs("com.apple.resolvable").exceptionMatchedBy(linkItem.get()));
  EXPECT_FALSE(QarvFilterKindIs("public.image").exceptionMatchedBy(linkItem.get()));
  EXPECT_TRUE(QarvFilterKindIs("public.image").onlyFilerFiles());
}

TEST_F(FilterFamily, SizeBoundariesAroundOnePercentAndForSmallValues) {
  struct Case {
    std::uint64_t value;
    off_t size;
    bool is, greater, less;
  };
  // For 1000 the tolerance is 1000 / 100 = 10, so sizes 991 to 1009 match and 990 and 1010 do not.
  // For 50 and for 0 the tolerance is raised to 1, so only the exact size matches.
  const Case cases[] = {
      {1000, 990, false, false, true}, {1000, 991, true, false, true},   {1000, 1000, true, false, false},
      {1000, 1009, true, true, false}, {1000, 1010, false, true, false}, {50, 49, false, false, true},
      {50, 50, true, false, false},    {50, 51, false, true, false},     {0, 0, true, false, false},
  };
  for (const Case& c : cases) {
    auto item = file("sized", c.size);
    const std::string label = std::to_string(c.value) + " vs " + std::to_string(c.size);
    EXPECT_EQ(QarvFilterFileSizeIs(c.value).exceptionMatchedBy(item.get()), c.is) << label;
    EXPECT_EQ(QarvFilterFileSizeIsGreaterThan(c.value).exceptionMatchedBy(item.get()), c.greater) << label;
    EXPECT_EQ(QarvFilterFileSizeIsLessThan(c.value).exceptionMatchedBy(item.get()), c.less) << label;
  }
}

// 31 March 2024 is the day clocks go forward in central Europe (01:00 UTC) but an ordinary day in New
// York, five or four hours behind UTC.
TEST_F(FilterFamily, CalendarDaysFollowTheLocalTimeZoneAcrossADaylightSavingChange) {
  constexpr std::time_t kRule = 1711918800;         // 2024-03-31 21:00 UTC: 23:00 in Berlin, 17:00 in New York
  constexpr std::time_t kEarlyMorning = 1711841400; // 2024-03-30 23:30 UTC: 00:30 on the 31st in Berlin
  constexpr std::time_t kAfterChange = 1711846800;  // 2024-03-31 01:00 UTC: 03:00 summer time in Berlin
  constexpr std::time_t kLastMinuteBefore = 1711839540;  // 2024-03-30 22:59 UTC: 23:59 on the 30th in Berlin
  struct Zone {
    const char* tz;
    bool earlyMorning, afterChange, lastMinuteBefore;
  };
  // In Berlin the rule's day is the 31st, so 00:30 and 03:00 on the 31st match while 23:59 on the
  // 30th does not. New York is already on summer time (UTC minus 4), so all three items fall on
  // the 30th there, at 19:30, 21:00 and 18:59, while the rule falls on the 31st at 17:00.
  const Zone zones[] = {{"CET-1CEST,M3.5.0,M10.5.0/3", true, true, false},
                        {"EST5EDT,M3.2.0,M11.1.0", false, false, false}};
  auto early = fileModifiedAt("early", kEarlyMorning);
  auto after = fileModifiedAt("after", kAfterChange);
  auto before = fileModifiedAt("before", kLastMinuteBefore);
  auto sameInstant = fileModifiedAt("same", kRule);
  for (const Zone& zone : zones) {
    ScopedEnv env;
    env.set("TZ", zone.tz);
    ::tzset();
    // Made inside the loop, after tzset, so both the rule's day and the items' days are reckoned
    // in the zone under test.
    QarvFilterModifiedOn on(PlistDate::fromUnix(kRule));
    EXPECT_EQ(on.exceptionMatchedBy(early.get()), zone.earlyMorning) << zone.tz;
    EXPECT_EQ(on.exceptionMatchedBy(after.get()), zone.afterChange) << zone.tz;
    EXPECT_EQ(on.exceptionMatchedBy(before.get()), zone.lastMinuteBefore) << zone.tz;
    EXPECT_TRUE(on.exceptionMatchedBy(sameInstant.get())) << zone.tz;
  }
  ::tzset();
  // An instant equal to the value matches neither the after filter nor the before filter; one
  // second to either side is enough to match.
  EXPECT_FALSE(QarvFilterModifiedAfter(PlistDate::fromUnix(kRule)).exceptionMatchedBy(sameInstant.get()));
  EXPECT_FALSE(QarvFilterModifiedBefore(PlistDate::fromUnix(kRule)).exceptionMatchedBy(sameInstant.get()));
  EXPECT_TRUE(QarvFilterModifiedAfter(PlistDate::fromUnix(kRule - 1)).exceptionMatchedBy(sameInstant.get()));
  EXPECT_TRUE(QarvFilterModifiedBefore(PlistDate::fromUnix(kRule + 1)).exceptionMatchedBy(sameInstant.get()));
}

TEST_F(FilterFamily, LabelsAndVisibility) {
  auto unlabelled = file("plain");
  auto labelled = file("labelled");
  std::string finderInfo(32, '\0');
  // The label number sits in byte 9 of the 32-byte attribute, shifted left one bit, so this stores
  // label 2.
  finderInfo[9] = static_cast<char>(2 << 1);
  storage_test::setXattr(dir.file("labelled"), "user.com.apple.FinderInfo", finderInfo);
  labelled->refreshInfo();
  // The file without the attribute never has label 2, so the negated filter matches it.
  EXPECT_TRUE(QarvFilterLabelIsNot(2).exceptionMatchedBy(unlabelled.get()));
  EXPECT_FALSE(QarvFilterLabelIsNot(2).exceptionMatchedBy(labelled.get()));
  EXPECT_TRUE(QarvFilterLabelIs(2).exceptionMatchedBy(labelled.get()));

  // A leading "." makes the item hidden. QarvFilterVisibility(true) matches visible items and
  // QarvFilterVisibility(false) matches hidden ones.
  auto hidden = file(".hidden");
  EXPECT_TRUE(QarvFilterVisibility(true).exceptionMatchedBy(unlabelled.get()));
  EXPECT_FALSE(QarvFilterVisibility(true).exceptionMatchedBy(hidden.get()));
  EXPECT_TRUE(QarvFilterVisibility(false).exceptionMatchedBy(hidden.get()));
}

}  // namespace
