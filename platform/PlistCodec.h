#pragma once
// Encodes and decodes property lists (XML and binary) through libplist.
// Stateless; callable from any thread. Decoding throws PlistError on malformed or oversized input.

#include <cstddef>
#include <string>
#include <string_view>

#include "PlistValue.h"

enum class PlistFormat { Xml, Binary };

class PlistCodec {
 public:
  // Upper bounds that keep hostile input from exhausting memory or the stack.
  static constexpr std::size_t kMaxBytes = 64 * 1024 * 1024;
  static constexpr int kMaxDepth = 128;

  // Detects XML or binary from the first bytes.
  static PlistValue decode(std::string_view bytes);
  static std::string encode(const PlistValue& value, PlistFormat format);
};
