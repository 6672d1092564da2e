/*
 * Checks the companion against a layout built by hand. Streaming gives the same bytes whatever the
 * read size, and readItem makes a companion only for items with Finder information not all zero or
 * with a fork. Decoding returns what encoding wrote and tolerates extra entries, while each
 * malformed header is refused with a reason.
 */
#include "QarvAppleDouble.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "QarvLocalItemHandle.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;
using storage_test::setXattr;
using storage_test::writeFile;

// Writes the most significant byte first, as every header field is stored; be32(2) gives three
// zero bytes and then 2.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Exactly 32 bytes (10, then 21 zeros, then one more), not all zero and with a nonzero last byte,
// so a dropped tail byte would show.
const std::string kFinder = "TEXTttxt\x01\x02"s + std::string(21, '\0') + "\x7f"s;

// Fields in order: magic, version, 16 zero bytes, entry count 2, then id, offset and length of
// each entry; 4+4+16+2+12+12 = 50 puts the Finder information at 50 and the fork at 50+32 = 82.
std::string expectedCompanion(const std::string& fork) {
  return be32(0x00051607) + be32(0x00020000) + std::string(16, '\0') + "\x00\x02"s + be32(9) + be32(50) + be32(32) +
         be32(2) + be32(82) + be32(static_cast<std::uint32_t>(fork.size())) + kFinder + fork;
}

QarvFinderInfo finder(const std::string& bytes) { return QarvFinderInfo::fromXattr({bytes.begin(), bytes.end()}); }

std::string readAll(QarvAppleDouble& companion, std::size_t chunk) {
  std::string out;
  std::vector<char> buffer(chunk);
  for (std::size_t n; (n = companion.read(buffer.data(), chunk)) > 0;) out.append(buffer.data(), n);
  return out;
}

TEST(QarvAppleDouble, TheCompanionIsStreamedInTheLayoutWhateverTheReadSizes) {
  for (const std::string& fork : {""s, "RSRC\0fork"s, std::string(70000, 'r')}) {
    QarvAppleDouble companion(finder(kFinder), fork);
    EXPECT_EQ(companion.size(), 82 + fork.size());
    // Reads of 1 and 7 bytes split fields and cross offset 82 mid-read, 82 ends exactly at the
    // header, and 65536 is less than the 70000-byte fork; rewind makes each size start again at
    // byte 0.
    for (std::size_t chunk : {1, 7, 82, 65536}) {
      companion.rewind();
      EXPECT_EQ(readAll(companion, chunk), expectedCompanion(fork))
          << "fork of " << fork.size() << ", reads of " << chunk;
    }
  }
}

TEST(QarvAppleDouble, OnlyItemsWithFinderInformationOrAForkGetACompanion) {
  TestTempDir dir;
  writeFile(dir.file("plain"), "x");
  writeFile(dir.file("zeros"), "x");
  setXattr(dir.file("zeros"), QarvFinderInfo::kXattrName, std::string(32, '\0'));
  writeFile(dir.file("finder"), "x");
  setXattr(dir.file("finder"), QarvFinderInfo::kXattrName, kFinder);
  writeFile(dir.file("fork"), "x");
  setXattr(dir.file("fork"), QarvResourceForkXattrName, "RSRC");
  // The link points at the file with Finder information, yet the cases expect no companion for the
  // link itself.
  ASSERT_EQ(::symlink("finder", dir.file("link").c_str()), 0);

  const int dirfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  struct Case {
    const char* name;
    bool needed;
    std::string expected;
  } cases[] = {{"plain", false, ""},
               {"zeros", false, ""},
               {"link", false, ""},
               {"finder", true, expectedCompanion("")},
               {"fork", true, expectedCompanion("RSRC").replace(50, 32, std::string(32, '\0'))}};
  // An item with a fork but no Finder attribute still gets 32 zero bytes of Finder information at
  // offset 50.
  for (const Case& c : cases) {
    QarvLocalItemHandle item;
    ASSERT_EQ(QarvLocalItemHandle::open(dirfd, c.name, item), 0) << c.name;
    std::optional<QarvAppleDouble> companion;
    ASSERT_EQ(QarvAppleDouble::readItem(item, companion), 0) << c.name;
    ASSERT_EQ(companion.has_value(), c.needed) << c.name;
    if (companion) {
      EXPECT_EQ(readAll(*companion, 4096), c.expected) << c.name;
    }
  }
  ::close(dirfd);
}

TEST(QarvAppleDouble, DecodingGivesBackWhatWasEncoded) {
  QarvAppleDouble companion(finder(kFinder), "RSRC\0fork"s);
  std::string why;
  const auto content = QarvAppleDouble::decode(readAll(companion, 4096), why);
  ASSERT_TRUE(content) << why;
  ASSERT_TRUE(content->finderInfo);
  EXPECT_EQ(content->finderInfo->bytes, finder(kFinder).bytes);
  EXPECT_EQ(content->resourceFork, "RSRC\0fork"s);

  // Companions made elsewhere carry more after the Finder information and entries of other kinds.
  const std::string longer = be32(0x00051607) + be32(0x00020000) + std::string(16, '\0') + "\x00\x02"s + be32(9) +
                             be32(50) + be32(40) + be32(7) + be32(90) + be32(2) + kFinder + std::string(8, 'A') + "ZZ";
  // Here the Finder entry is 40 bytes long and entry 7 lies at 90 for 2 bytes (50+32+8 = 90);
  // decode keeps the first 32 Finder bytes and reports no fork.
  const auto other = QarvAppleDouble::decode(longer, why);
  ASSERT_TRUE(other) << why;
  EXPECT_EQ(other->finderInfo->bytes, finder(kFinder).bytes);
  EXPECT_FALSE(other->resourceFork);
}

TEST(QarvAppleDouble, AMalformedCompanionIsRefusedWhole) {
  const std::string good = expectedCompanion("RSRC");
  auto with = [&](std::size_t at, const std::string& bytes) {
    return std::string(good).replace(at, bytes.size(), bytes);
  };
  // The count is at 24, the first entry at 26 and the second at 38 (id, offset, length each); a
  // fork length of 5 at 46 overruns the 86-byte file by one, and an offset and a length both
  // 0xFFFFFFFF overflow 32 bits when added.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"shorter than the header", good.substr(0, 20)},
      {"other magic", with(0, be32(0x00051600))},
      {"version 1", with(4, be32(0x00010000))},
      {"entry table past the end", with(24, "\x10\x00"s)},
      {"fork past the end", with(46, be32(5))},
      {"length that wraps", with(42, be32(0xFFFFFFFF)).replace(46, 4, be32(0xFFFFFFFF))},
      {"entry inside the header", with(42, be32(10))},
      {"entry twice", with(38, be32(9))},
      {"Finder information too short", with(34, be32(31))},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(QarvAppleDouble::decode(c.bytes, why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  std::string why;
  EXPECT_TRUE(QarvAppleDouble::decode(good, why)) << why;
}

}  // namespace
