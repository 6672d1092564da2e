#pragma once
// The 32 bytes of Finder information an item may carry in its "user.com.apple.FinderInfo"
// extended attribute: 16 bytes of Finder information (type, creator, Finder flags at bytes 8-9,
// big-endian, location, folder) and 16 bytes of extended Finder information. Items without the
// attribute have all zeros. A plain value; any thread; never throws.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The extended attribute that holds an item's resource fork.
inline constexpr char QarvResourceForkXattrName[] = "user.com.apple.ResourceFork";

struct QarvFinderInfo {
  static constexpr const char* kXattrName = "user.com.apple.FinderInfo";
  static constexpr std::uint16_t kInvisibleFlag = 0x4000;
  // Set by the Finder on items shown on the desktop; not a difference worth copying for.
  static constexpr std::uint16_t kOnDeskFlag = 0x0040;

  std::array<std::uint8_t, 32> bytes{};

  static QarvFinderInfo fromXattr(const std::vector<char>& value) {
    QarvFinderInfo info;
    std::copy_n(value.begin(), std::min(value.size(), info.bytes.size()), info.bytes.begin());
    return info;
  }
  std::vector<char> toXattr() const { return std::vector<char>(bytes.begin(), bytes.end()); }

  std::uint16_t finderFlags() const { return static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]); }
  void setFinderFlags(std::uint16_t flags) {
    bytes[8] = static_cast<std::uint8_t>(flags >> 8);
    bytes[9] = static_cast<std::uint8_t>(flags & 0xFF);
  }
  // The Finder label, 0-7 (bits 1-3 of the Finder flags).
  int labelNumber() const { return (finderFlags() >> 1) & 7; }
  bool isInvisible() const { return (finderFlags() & kInvisibleFlag) != 0; }

  // Equal in both halves, the on-desk flag aside.
  bool sameAs(const QarvFinderInfo& other) const {
    QarvFinderInfo a = *this, b = other;
    a.setFinderFlags(a.finderFlags() & ~kOnDeskFlag);
    b.setFinderFlags(b.finderFlags() & ~kOnDeskFlag);
    return a.bytes == b.bytes;
  }
};
