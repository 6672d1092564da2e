/*
 * Tests for QarvRemoteListingParser, all run against a fixed "now" so that year-less dates resolve
 * the same way every time. A table of single lines checks each listing form field by field.
 * Further cases check which lines are dropped silently, which are refused with a reason, and which
 * fail the whole listing. A chunking test feeds a listing in every chunk size, carrying the
 * unconsumed bytes forward as a caller must. A last test checks the SYST-based connection command.
 */
#include "QarvRemoteListingParser.h"

#include <gtest/gtest.h>

#include <ctime>

#include "RemoteTestTimes.h"

namespace {

using namespace std::string_literals;
using Precision = QarvRemoteListingTime::Precision;

// 23:00 UTC on 16 Dec 2026. A year-less "Jan  2" resolves to 2027 because that date is 16 days
// ahead rather than about 348 days back. A year-less "Jul  1" stays in 2026, about five and a half
// months back rather than six and a half ahead.
const std::int64_t kNow = utc(2026, 12, 16, 23, 0);

// Passing atEnd as true parses a final line that has no line end, so a whole listing is read in
// one call.
QarvRemoteListingParser::Result parseAll(QarvRemoteListingParser::Format format, std::string_view bytes) {
  return QarvRemoteListingParser(format, kNow).consume(bytes, true);
}

// One listing line, the format to read it with, and every field of the single entry it must give.
struct LineCase {
  const char* what;
  QarvRemoteListingParser::Format format;
  std::string line;
  std::string name;
  QarvRemoteItemType type;
  std::uint64_t size;
  std::optional<std::uint32_t> mode;
  std::string link;
  QarvRemoteListingTime modified;
};

TEST(QarvRemoteListingParser, EveryListingFormGivesTheExactNameKindSizeModeAndTime) {
  using F = QarvRemoteListingParser::Format;
  // The arrow-in-name link splits at the second " -> " because its size, 6, is the length of
  // "target". In the ISO case one space after the time is the separator and the second belongs to
  // the name " iso". The "owner named like a month" case checks that a date-like owner column is
  // not taken for the date.
  const LineCase cases[] = {
      {"recent file, server of pyftpdlib's layout", F::List,
       "-rw-r--r--   1 owner    group        1234 Dec 16 12:34 plain.txt", "plain.txt", QarvRemoteItemFile, 1234,
       0644, "", {Precision::Minute, utc(2026, 12, 16, 12, 34)}},
      {"old folder, day only", F::List, "drwxr-x---    2 1000     1000         4096 Mar  5  2024 old dir",
       "old dir", QarvRemoteItemFolder, 4096, 0750, "", {Precision::Day, utc(2024, 3, 5)}},
      {"leading and trailing spaces are the name's", F::List,
       "-rw-r--r--    1 u        g               0 Dec 16 12:34   a-b  ", "  a-b  ", QarvRemoteItemFile, 0, 0644, "",
       {Precision::Minute, utc(2026, 12, 16, 12, 34)}},
      {"UTF-8, percent, hash and quotes", F::List,
       "-rw-------    1 u        g               5 Dec 16 12:34 \xc3\xa9t\xc3\xa9 %20 #1 \"q\" 'x' \\",
       "\xc3\xa9t\xc3\xa9 %20 #1 \"q\" 'x' \\", QarvRemoteItemFile, 5, 0600, "",
       {Precision::Minute, utc(2026, 12, 16, 12, 34)}},
      {"no group column, setuid, sticky", F::List, "-rwsr-xr-t 1 owner 77 Dec  6 08:05 odd", "odd",
       QarvRemoteItemFile, 77, 05755, "", {Precision::Minute, utc(2026, 12, 6, 8, 5)}},
      {"owner named like a month", F::List, "-rw-r--r-- 1 Dec 16 9 Dec 16 12:34 tricky", "tricky",
       QarvRemoteItemFile, 9, 0644, "", {Precision::Minute, utc(2026, 12, 16, 12, 34)}},
      {"link whose name holds the arrow; its size tells the split", F::List,
       "lrwxrwxrwx    1 u        g               6 Dec 16 12:34 a -> b -> target",
       "a -> b", QarvRemoteItemLink, 6, 0777, "target", {Precision::Minute, utc(2026, 12, 16, 12, 34)}},
      {"link as the SFTP listing shows it", F::List,
       "lrwxrwxrwx    1 0        0              11 Dec 16 12:34 ln -> ../dir/x y", "ln", QarvRemoteItemLink, 11,
       0777, "../dir/x y", {Precision::Minute, utc(2026, 12, 16, 12, 34)}},
      {"year-less date in January is next year's", F::List, "-rw-r--r-- 1 u g 1 Jan  2 10:00 soon", "soon",
       QarvRemoteItemFile, 1, 0644, "", {Precision::Minute, utc(2027, 1, 2, 10, 0)}},
      {"year-less date in July is this year's", F::List, "-rw-r--r-- 1 u g 1 Jul  1 10:00 past", "past",
       QarvRemoteItemFile, 1, 0644, "", {Precision::Minute, utc(2026, 7, 1, 10, 0)}},
      {"ISO dates", F::List, "-rw-r--r-- 1 u g 3 2026-12-16 13:05  iso", " iso", QarvRemoteItemFile, 3, 0644, "",
       {Precision::Minute, utc(2026, 12, 16, 13, 5)}},
      {"DOS file", F::List, "12-16-26  01:05PM                 5086 report final.txt", "report final.txt",
       QarvRemoteItemFile, 5086, std::nullopt, "", {Precision::Minute, utc(2026, 12, 16, 13, 5)}},
      {"DOS folder with leading spaces, four-digit year, midnight", F::List,
       "02-03-2001  12:07AM       <DIR>            two lead", "  two lead", QarvRemoteItemFolder, 0, std::nullopt, "",
       {Precision::Minute, utc(2001, 2, 3, 0, 7)}},
      {"MLSD file", F::Mlsd, "type=file;size=1234;modify=20261216123456;UNIX.mode=0640;unique=8a; sp ace ",
       "sp ace ", QarvRemoteItemFile, 1234, 0640, "", {Precision::Second, utc(2026, 12, 16, 12, 34, 56)}},
      {"MLSD folder with fractions of a second", F::Mlsd, "Type=dir;Modify=20240229080000.123;sizd=4096; d",
       "d", QarvRemoteItemFolder, 0, std::nullopt, "", {Precision::Second, utc(2024, 2, 29, 8)}},
      {"MLSD link", F::Mlsd, "type=OS.unix=slink:/etc/x;modify=20261216123456; l", "l", QarvRemoteItemLink, 0,
       std::nullopt, "/etc/x", {Precision::Second, utc(2026, 12, 16, 12, 34, 56)}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each line gets a CRLF end, so both bytes must count as part of the line.
    const auto result = parseAll(c.format, c.line + "\r\n");
    ASSERT_FALSE(result.failure) << *result.failure;
    ASSERT_EQ(result.entries.size(), 1u);
    const QarvRemoteListingEntry& e = result.entries[0];
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.mode, c.mode);
    EXPECT_EQ(e.linkTarget, c.link);
    EXPECT_EQ(e.modified, c.modified);
    // consumed covers the line plus CR and LF, so the CR is never left behind for the next chunk.
    EXPECT_EQ(result.consumed, c.line.size() + 2);
  }
}

// The device line ("1, 3" in place of a size) and the link without an arrow are refused, in
// listing order. "total", "." and ".." produce neither an entry nor a refusal.
TEST(QarvRemoteListingParser, DotsAndSummariesAreSilentAndUnusableNamesAreRefusedWithAReason) {
  const auto list = parseAll(QarvRemoteListingParser::Format::List,
                             "total 12\n"
                             "drwxr-xr-x 2 u g 4096 Dec 16 12:34 .\n"
                             "drwxr-xr-x 2 u g 4096 Dec 16 12:34 ..\n"
                             "crw-rw-rw- 1 u g 1, 3 Dec 16 12:34 null\n"
                             "lrwxrwxrwx 1 u g 3 Dec 16 12:34 dangling\n"
                             "-rw-r--r-- 1 u g 3 Dec 16 12:34 kept\n");
  ASSERT_FALSE(list.failure);
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].name, "kept");
  ASSERT_EQ(list.refusals.size(), 2u);
  EXPECT_EQ(list.refusals[0].name, "null");
  EXPECT_EQ(list.refusals[1].name, "dangling");

  // The s suffix keeps the embedded NUL; without it the string would end at "nul". The cdir and
  // pdir lines are dropped silently. Slash, empty name, NUL, missing type and a character device
  // give the five refusals.
  const auto mlsd = parseAll(QarvRemoteListingParser::Format::Mlsd,
                             "type=cdir; /srv\n"
                                         "type=pdir; ..\n"
                                         "type=file; a/b\n"
                                         "type=file; \n"
                                         "type=file; nul\0byte\n"
                                         "size=3; no kind\n"
                                         "type=OS.unix=chr-1/3; dev\n"
                                         "type=file;size=1; ok\n"s);
  ASSERT_FALSE(mlsd.failure);
  ASSERT_EQ(mlsd.entries.size(), 1u);
  EXPECT_EQ(mlsd.entries[0].name, "ok");
  ASSERT_EQ(mlsd.refusals.size(), 5u);
  EXPECT_EQ(mlsd.refusals[0].name, "a/b");
  EXPECT_EQ(mlsd.refusals[1].name, "");
  // The explicit length 8 is needed because a plain literal would stop at the NUL.
  EXPECT_EQ(mlsd.refusals[2].name, std::string("nul\0byte", 8));
  for (const auto& refusal : mlsd.refusals) EXPECT_FALSE(refusal.reason.empty());
}

TEST(QarvRemoteListingParser, ALineInNoKnownFormFailsTheListingAfterTheLinesBeforeIt) {
  const std::string good = "-rw-r--r-- 1 u g 3 Dec 16 12:34 first\n";
  // In order, the bad lines have no known form, a misspelt month, a bad AM/PM marker, a day that
  // does not exist, and a size beyond 64 bits.
  for (const std::string bad : {"garbage here\n", "-rw-r--r-- 1 u g 3 Dex 16 12:34 x\n",
                                "12-16-26  01:05XM    1 x\n", "-rw-r--r-- 1 u g 3 Feb 30 2024 x\n",
                                "-rw-r--r-- 1 u g 99999999999999999999 Dec 16 12:34 x\n"}) {
    SCOPED_TRACE(bad);
    // Each bad line sits between two good ones. Only the first good line may be consumed and
    // returned, so nothing after the failure leaks in.
    const auto result = parseAll(QarvRemoteListingParser::Format::List, good + bad + good);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.consumed, good.size());
  }
  // Without "; " there is no name at all, so the line is unreadable rather than refused.
  EXPECT_TRUE(parseAll(QarvRemoteListingParser::Format::Mlsd, "type=file;size=1\n").failure);
}

// The expected names keep their bytes exactly: trailing spaces after the UTF-8 name, and leading
// spaces before "ln", whose target is "t".
TEST(QarvRemoteListingParser, ChunksCutAnywhereGiveTheSameEntriesAsTheWholeListing) {
  const std::string listing =
      "total 3\r\n"
      "-rw-r--r--    1 u        g            1234 Dec 16 12:34 \xc3\xa9t\xc3\xa9  \r\n"
      "lrwxrwxrwx    1 u        g               1 Dec 16 12:34   ln -> t\r\n"
      "drwxr-xr-x    2 u        g            4096 Mar  5  2024 last";  // no line end on the last line
  const auto whole = parseAll(QarvRemoteListingParser::Format::List, listing);
  ASSERT_FALSE(whole.failure);
  ASSERT_EQ(whole.entries.size(), 3u);
  EXPECT_EQ(whole.entries[0].name, "\xc3\xa9t\xc3\xa9  ");
  EXPECT_EQ(whole.entries[1].name, "  ln");
  EXPECT_EQ(whole.entries[2].name, "last");

  const QarvRemoteListingParser parser(QarvRemoteListingParser::Format::List, kNow);
  // Every chunk size from a single byte up to the whole listing must give the same names.
  for (std::size_t chunk = 1; chunk <= listing.size(); ++chunk) {
    std::string pending;
    std::vector<std::string> names;
    for (std::size_t at = 0; at < listing.size(); at += chunk) {
      pending += listing.substr(at, chunk);
      // The flag is true only on the call whose chunk reaches the end, which is when the
      // unterminated "last" line may be parsed.
      const bool last = at + chunk >= listing.size();
      const auto result = parser.consume(pending, last);
      ASSERT_FALSE(result.failure);
      for (const auto& e : result.entries) names.push_back(e.name);
      // The unconsumed tail, an incomplete line, stays in front of the next chunk, as a caller
      // must keep it.
      pending.erase(0, result.consumed);
    }
    // Once atEnd is set, everything is consumed, so nothing may be left over.
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(names, (std::vector<std::string>{whole.entries[0].name, whole.entries[1].name, "last"}))
        << "chunks of " << chunk;
  }
}

TEST(QarvRemoteListingParser, AnIncompleteLineWaitsUnlessItGrowsBeyondTheLimit) {
  const QarvRemoteListingParser parser(QarvRemoteListingParser::Format::List, kNow);
  // Without a line end and with more bytes still to come, the line waits: nothing is consumed,
  // returned or failed.
  const auto waiting = parser.consume("-rw-r--r-- 1 u g 3 Dec 16 12:34 partial", false);
  EXPECT_EQ(waiting.consumed, 0u);
  EXPECT_TRUE(waiting.entries.empty());
  EXPECT_FALSE(waiting.failure);
  // One byte past kMaxLineLength with no line end fails even though more bytes could still come.
  EXPECT_TRUE(parser.consume(std::string(QarvRemoteListingParser::kMaxLineLength + 1, 'x'), false).failure);
}

TEST(QarvRemoteListingParser, OnlyServersThatHideNamesGetAConnectionCommand) {
  // Of these three replies, only the Mac OS X server reply gets a command, "SITE TRUTH ON"; the
  // Windows and UNIX replies get none.
  EXPECT_EQ(QarvRemoteListingParser::connectionCommandForSystemType("215 Mac OS X Server 10.4"), "SITE TRUTH ON");
  EXPECT_EQ(QarvRemoteListingParser::connectionCommandForSystemType("215 Windows_NT"), std::nullopt);
  EXPECT_EQ(QarvRemoteListingParser::connectionCommandForSystemType("215 UNIX Type: L8"), std::nullopt);
}

}  // namespace
