#pragma once
// The 128-byte record a synchronisation database keeps for one item name: how the item looked on
// the left and right side at the end of the last synchronisation. Multi-byte fields are
// little-endian; dates are 48-bit seconds since 1904-01-01 00:00 UTC (high 16 bits, then low 32
// bits) and a 16-bit fraction of a second:
//
//   0 creation, 8 content modification, 16 attribute modification, 24 access, 32 backup date;
//   40 owner, 44 group (4 each); 48 reserved; 49 user access byte; 50 mode (2); 52 reserved (4);
//   56 Finder information (16); 72 extended Finder information (16); 88/96 data-fork logical and
//   physical size; 104/112 resource-fork logical and physical size (8 each); 120 left node,
//   124 right node (4 each).
//
// Where the two sides disagreed when the record was made, it holds a marker that matches neither
// side, so that the next run sees a change on both sides (a conflict) rather than copying one
// side over the other; an item present on one side only gets a content date that matches
// nothing, so it is later taken for new on that side, never for deleted on the other.
//
// A plain value; any thread; never throws.

#include <sys/types.h>
#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "PlistValue.h"
#include "QarvFSObjectInfo.h"

class QarvDBInfo {
 public:
  static constexpr std::size_t kSize = 128;
  static constexpr std::size_t kCreationDate = 0, kContentDate = 8, kAttributeDate = 16, kAccessDate = 24,
                               kBackupDate = 32, kOwner = 40, kGroup = 44, kUserAccess = 49, kMode = 50,
                               kFinderInfo = 56, kExtendedFinderInfo = 72, kDataLogicalSize = 88,
                               kDataPhysicalSize = 96, kRsrcLogicalSize = 104, kRsrcPhysicalSize = 112,
                               kLeftNode = 120, kRightNode = 124;

  // What one side's item looks like, as the record takes it (the local object fills it).
  struct Side {
    std::optional<timespec> creation;  // none where the file system keeps no birth time: field 0
    timespec content{};
    timespec attributes{};
    timespec access{};
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint8_t userAccess = 0;
    std::uint16_t mode = 0;
    std::array<std::uint8_t, 32> finderInfo{};  // Finder information, then the extended half
    std::uint64_t dataLogicalSize = 0;
    std::uint64_t dataPhysicalSize = 0;
    std::uint64_t rsrcLogicalSize = 0;
    std::uint64_t rsrcPhysicalSize = 0;
    std::uint32_t node = 0;
  };

  // All zeros: the record of no item.
  QarvDBInfo() = default;
  // The record of one name from the side(s) where it exists; both null gives zeros.
  static QarvDBInfo calculate(const Side* left, const Side* right);
  // A stored value: at most 128 bytes are taken, a shorter value is padded with zeros.
  static QarvDBInfo fromData(const PlistData& data);
  PlistData toData() const { return PlistData(bytes.begin(), bytes.end()); }

  // What the three-way comparison reads from the record.
  QarvRecordedAttributes recordedAttributes() const;
  // A date field in seconds since 2001-01-01 UTC (the property-list reference).
  double absoluteDate(std::size_t offset) const;
  // A date field as one ordered number: seconds since 1904 shifted left by 16, then the fraction.
  std::uint64_t stamp(std::size_t offset) const;
  // The stamp a date gets when it is stored in a record.
  static std::uint64_t stampOf(const timespec& t);
  std::uint8_t byte(std::size_t offset) const { return bytes[offset]; }
  std::uint16_t u16(std::size_t offset) const;
  std::uint32_t u32(std::size_t offset) const;
  std::uint64_t u64(std::size_t offset) const;

  bool operator==(const QarvDBInfo&) const = default;

  std::array<std::uint8_t, kSize> bytes{};

 private:
  void setU16(std::size_t offset, std::uint16_t value);
  void setU32(std::size_t offset, std::uint32_t value);
  void setU64(std::size_t offset, std::uint64_t value);
  void setDate(std::size_t offset, const timespec& t);
  // Bytes 0 to 119 from one side.
  void fill(const Side& side);
};
