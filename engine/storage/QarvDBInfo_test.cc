/*
 * Checks the record in three ways. First, against golden hex strings for each combination of
 * present, missing and disagreeing sides. Second, by reading a calculated record back through
 * recordedAttributes and the storage round trip. Third, end to end from a real file whose
 * attributes the local object reads.
 */
#include "QarvDBInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "QarvLocalFSObjectInfo.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

using namespace storage_test;

namespace {

// Two lowercase hex digits per byte in storage order, so a record prints as 256 characters and a
// mismatch shows its byte position.
std::string hex(const QarvDBInfo& record) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : record.bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// One side as the golden records below were made from it (by an encoder written apart from this
// code): birth 999 s, content 1000.5 s, change 1001 s, access 1002.25 s after 1970; owner 1000,
// group 100, mode 0100644, 3 bytes in 4096 allocated, a 7-byte resource fork.
QarvDBInfo::Side baseSide(std::uint32_t node) {
  QarvDBInfo::Side side;
  side.creation = timespec{999, 0};
  side.content = {1000, 500000000};
  side.attributes = {1001, 0};
  side.access = {1002, 250000000};
  side.owner = 1000;
  side.group = 100;
  side.mode = 0100644;
  side.dataLogicalSize = 3;
  side.dataPhysicalSize = 4096;
  side.rsrcLogicalSize = side.rsrcPhysicalSize = 7;
  side.node = node;
  return side;
}

TEST(QarvDBInfo, GoldenRecordsForEachWayTheSidesCanStand) {
  // Right-side fields at 0-119, then the left node (11) and the right node (22).
  const std::string head = "000067b4257c0000";                      // creation
  const std::string content = "000068b4257c0080";                   // 1000.5 s
  const std::string middle = "000069b4257c000000006ab4257c0040" "0000000000000000";  // change, access, backup
  const std::string ids = "e8030000640000000000a48100000000";       // owner, group, access byte, mode
  const std::string finder(64, '0');
  const std::string sizes = "0300000000000000001000000000000007000000000000000700000000000000";
  struct Case {
    const char* what;
    bool hasLeft, hasRight;
    // Changes the fresh base sides before calculate runs. Most cases touch only the left side, so
    // the right side's values, which fill the record, stay as they are.
    void (*adjust)(QarvDBInfo::Side& left, QarvDBInfo::Side& right);
    std::string expected;
  } cases[] = {
      {"equal sides", true, true, [](QarvDBInfo::Side&, QarvDBInfo::Side&) {},
       head + content + middle + ids + finder + sizes + "0b00000016000000"},
      {"content 3 s apart: a date matching neither", true, true,
       [](QarvDBInfo::Side& left, QarvDBInfo::Side&) { left.content.tv_sec += 3; },
       head + "0100010000000100" + middle + ids + finder + sizes + "0b00000016000000"},
      {"content 2 s apart: the right side's date", true, true,
       [](QarvDBInfo::Side& left, QarvDBInfo::Side&) { left.content.tv_sec += 2; },
       head + content + middle + ids + finder + sizes + "0b00000016000000"},
      // Owner 0 + 1000 would equal the right owner, and the access byte 0 + 0 both: one more each.
      {"owners differ: sums of owner, group, mode and access byte", true, true,
       [](QarvDBInfo::Side& left, QarvDBInfo::Side&) { left.owner = 0; },
       head + content + middle + "e9030000c80000000001480300000000" + finder + sizes + "0b00000016000000"},
      {"Finder bytes differ: their sums, moved off a side's value", true, true,
       [](QarvDBInfo::Side& left, QarvDBInfo::Side& right) {
         left.finderInfo[1] = 0x10, left.finderInfo[31] = 0x80;
         right.finderInfo[0] = 0x52, right.finderInfo[1] = 0x20, right.finderInfo[31] = 0x7F;
       },
       head + content + middle + ids + "5330" + std::string(58, '0') + "ff" + sizes + "0b00000016000000"},
      {"left only: content date off by one in both parts, no right node", true, false,
       [](QarvDBInfo::Side&, QarvDBInfo::Side&) {},
       head + "ffff67b4257c0080" + middle + ids + finder + sizes + "0b00000000000000"},
      {"right only, no birth time: creation zero, no left node", false, true,
       [](QarvDBInfo::Side&, QarvDBInfo::Side& right) { right.creation.reset(); },
       std::string(16, '0') + "ffff67b4257c0080" + middle + ids + finder + sizes + "0000000016000000"},
      {"neither side", false, false, [](QarvDBInfo::Side&, QarvDBInfo::Side&) {}, std::string(256, '0')},
  };
  for (const Case& c : cases) {
    // Each case starts from new sides with nodes 11 and 22, so no adjustment carries over into the
    // next case; a missing side is passed as a null pointer.
    QarvDBInfo::Side left = baseSide(11), right = baseSide(22);
    c.adjust(left, right);
    const QarvDBInfo record = QarvDBInfo::calculate(c.hasLeft ? &left : nullptr, c.hasRight ? &right : nullptr);
    EXPECT_EQ(hex(record), c.expected) << c.what;
  }
}

TEST(QarvDBInfo, StoredValuesAreReadBackAsTheComparisonNeedsThem) {
  const QarvDBInfo::Side side = baseSide(22);
  // The same side is passed on both sides, so no markers are made and the stored content date is
  // the plain one.
  const QarvDBInfo record = QarvDBInfo::calculate(&side, &side);
  const QarvRecordedAttributes recorded = record.recordedAttributes();
  ASSERT_TRUE(recorded.modificationDate);
  // Exact equality holds because 0.5 s is exactly 32768 / 65536, so the 16-bit fraction loses
  // nothing for this date.
  EXPECT_DOUBLE_EQ(*recorded.modificationDate, QarvAbsoluteTime(side.content));
  EXPECT_EQ(recorded.owner, 1000u);
  EXPECT_EQ(recorded.group, 100u);
  EXPECT_EQ(recorded.mode, 0100644u);

  // A short value is padded with zeros, a long one cut at 128 bytes.
  PlistData shortValue(record.bytes.begin(), record.bytes.begin() + 100);
  QarvDBInfo padded = QarvDBInfo::fromData(shortValue);
  EXPECT_TRUE(std::equal(shortValue.begin(), shortValue.end(), padded.bytes.begin()));
  EXPECT_TRUE(std::all_of(padded.bytes.begin() + 100, padded.bytes.end(), [](std::uint8_t b) { return b == 0; }));
  PlistData longValue = record.toData();
  // The 72 extra bytes of 0xAB must all be dropped; the defaulted operator== compares every byte.
  longValue.resize(200, 0xAB);
  EXPECT_EQ(QarvDBInfo::fromData(longValue), record);
}

TEST(QarvDBInfo, ALocalItemGivesItsOwnAttributes) {
  TestTempDir dir;
  // Five bytes are written, so the data logical size checked below is 5.
  writeFile(dir.file("item"), "hello", 0640);
  // Access at 2000 s and modification at 1500.75 s, as the access and content date checks below
  // read them.
  setTimes(dir.file("item"), {2000, 0}, {1500, 750000000});
  // 32 bytes: the first 8 land at kFinderInfo, and the last 0x01 lands at kExtendedFinderInfo +
  // 15, byte 87.
  setXattr(dir.file("item"), "user.com.apple.FinderInfo", "TEXTabcd" + std::string(24, '\x01'));
  setXattr(dir.file("item"), "user.com.apple.ResourceFork", std::string(300, 'r'));
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("item").c_str(), &st), 0);

  auto folder = QarvLocalFSObjectInfo::createWithPath(dir.path());
  auto item = childNamed(folder.get(), "item");
  ASSERT_TRUE(item);
  const QarvDBInfo::Side side = static_cast<QarvLocalFSObjectInfo*>(item.get())->catalogInfo();
  // Right side only, so the left node is 0 and the content date is shifted.
  const QarvDBInfo record = QarvDBInfo::calculate(nullptr, &side);

  EXPECT_EQ(record.u16(QarvDBInfo::kMode), static_cast<std::uint16_t>(st.st_mode));
  EXPECT_EQ(record.u32(QarvDBInfo::kOwner), st.st_uid);
  EXPECT_EQ(record.u64(QarvDBInfo::kDataLogicalSize), 5u);
  // The physical size is the allocated blocks counted in 512-byte units.
  EXPECT_EQ(record.u64(QarvDBInfo::kDataPhysicalSize), static_cast<std::uint64_t>(st.st_blocks) * 512);
  EXPECT_EQ(record.u64(QarvDBInfo::kRsrcLogicalSize), 300u);
  EXPECT_EQ(record.u32(QarvDBInfo::kRightNode), static_cast<std::uint32_t>(st.st_ino));
  EXPECT_EQ(record.u32(QarvDBInfo::kLeftNode), 0u);
  EXPECT_EQ(std::string(record.bytes.begin() + QarvDBInfo::kFinderInfo, record.bytes.begin() + QarvDBInfo::kFinderInfo + 8),
            "TEXTabcd");
  EXPECT_EQ(record.byte(QarvDBInfo::kExtendedFinderInfo + 15), 1);
  EXPECT_DOUBLE_EQ(record.absoluteDate(QarvDBInfo::kAccessDate), QarvAbsoluteTime({2000, 0}));
  // The stored fraction truncates nanoseconds, so up to 1/65536 s may be lost.
  EXPECT_NEAR(record.absoluteDate(QarvDBInfo::kAttributeDate), QarvAbsoluteTime(st.st_ctim), 1.0 / 65536);
  // A one-sided record's content date is one second (and 2^32 seconds) away from the item's.
  EXPECT_NE(record.absoluteDate(QarvDBInfo::kContentDate), QarvAbsoluteTime({1500, 750000000}));
  // 750000000 * 65536 / 1e9 = 49152 = 0xC000: the fraction survives the one-sided shift, and only
  // the seconds move.
  EXPECT_EQ(record.u16(QarvDBInfo::kContentDate + 6), 0xC000);
}

}  // namespace
