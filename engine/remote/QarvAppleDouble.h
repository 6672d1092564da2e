#pragma once
// The AppleDouble companion ("._" + name) that carries an item's Finder information and resource
// fork beside it on a server that keeps neither. Encoding reads the two extended attributes the
// local items keep them in and hands the companion's bytes out piece by piece, as an upload asks
// for them, with no temporary file. Decoding reads a companion strictly: a wrong magic number or
// version, or an entry that does not lie wholly inside the file, refuses the whole companion.
//
// Layout written (big-endian): magic 0x00051607, version 0x00020000, 16 zero bytes, two entries
// (Finder information, id 9, at 50, 32 bytes; resource fork, id 2, at 82, its length), then the
// 32 bytes of Finder information and the fork.
//
// A value owned by its caller; one thread at a time. Never throws beyond std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QarvFinderInfo.h"

class QarvLocalItemHandle;

class QarvAppleDouble {
 public:
  static constexpr std::uint32_t kMagic = 0x00051607;
  static constexpr std::uint32_t kVersion = 0x00020000;
  static constexpr std::uint32_t kFinderInfoEntry = 9;
  static constexpr std::uint32_t kResourceForkEntry = 2;
  static constexpr std::size_t kHeaderSize = 82;
  static constexpr const char* kPrefix = "._";

  // A companion is needed for an item with a resource fork or Finder information not all zero.
  static bool isNeeded(const QarvFinderInfo& finderInfo, std::string_view resourceFork);
  // Reads the item's Finder information and resource fork; `out` stays empty when the item needs
  // no companion. 0 or the errno of the attribute that could not be read.
  static int readItem(const QarvLocalItemHandle& item, std::optional<QarvAppleDouble>& out);
  // The same for the item at `path`, which is not followed when it is a link.
  static int readPath(const std::string& path, std::optional<QarvAppleDouble>& out);

  QarvAppleDouble(const QarvFinderInfo& finderInfo, std::string resourceFork);

  // The companion's length in bytes.
  std::uint64_t size() const { return kHeaderSize + resourceFork_.size(); }
  // Copies the next bytes of the companion into `buffer`; 0 at its end.
  std::size_t read(char* buffer, std::size_t capacity);
  // Starts reading from the beginning again (a retried upload).
  void rewind() { position_ = 0; }

  // What a companion carries. Absent parts were not in it.
  struct Content {
    std::optional<QarvFinderInfo> finderInfo;
    std::optional<std::string> resourceFork;
  };
  // Decodes `bytes`; none, with the reason in `whyNot`, for a companion that is not well formed.
  static std::optional<Content> decode(std::string_view bytes, std::string& whyNot);

 private:
  std::string header_;
  std::string resourceFork_;
  std::size_t position_ = 0;
};
