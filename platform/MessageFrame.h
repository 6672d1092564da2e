#pragma once
// One request or reply on a message port, and its wire form:
//   magic "STVQ" | message number (big-endian int32) | flags (big-endian uint32) | length (big-endian uint32) | payload
// The payload is a binary property list, present exactly when kHasData is set and length > 0.
// A plain value; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct MessageFrame {
  static constexpr std::uint32_t kMagic = 0x53545651;  // "STVQ"
  static constexpr std::size_t kHeaderSize = 16;
  static constexpr std::size_t kDefaultMaxPayload = 16 * 1024 * 1024;

  enum Flags : std::uint32_t { kWantsReply = 1, kHasData = 2, kIsReply = 4 };
  static constexpr std::uint32_t kKnownFlags = kWantsReply | kHasData | kIsReply;

  std::int32_t messageId = 0;
  std::uint32_t flags = 0;
  std::string payload;  // encoded property list, empty without kHasData

  bool has(Flags flag) const { return (flags & flag) != 0; }

  // The wire bytes; sets or clears kHasData from the payload.
  std::string encode() const;
};
