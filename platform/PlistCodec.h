#pragma once
// Encodes and decodes property lists (XML and binary) through libplist.
// Stateless; callable from any thread. Decoding throws PlistError on malformed or oversized input;
// encoding throws PlistError on values the chosen format cannot hold.
//
// Value mapping:
// - integers are signed 64-bit in both directions; an integer beyond that range is refused on reading;
// - dates keep their full double value in binary lists; XML lists hold whole seconds (rounded down);
// - a keyed-archive reference (UID) reads as the dictionary {"CF$UID": n};
// - strings and keys must be UTF-8 without NUL; in XML also without control characters other than
//   tab, line feed and carriage return, which XML cannot carry.

#include <cstddef>
#include <string>
#include <string_view>

#include "PlistValue.h"

enum class PlistFormat { Xml, Binary };

class PlistCodec {
 public:
  // Upper bounds that keep hostile input from exhausting memory or the stack. The depth counts nested
  // arrays and dictionaries; the object count bounds a binary list whose shared references would
  // otherwise expand into a huge tree.
  static constexpr std::size_t kMaxBytes = 64 * 1024 * 1024;
  static constexpr int kMaxDepth = 128;
  static constexpr std::size_t kMaxObjects = 4 * 1024 * 1024;

  // Detects XML or binary from the first bytes.
  static PlistValue decode(std::string_view bytes);
  static std::string encode(const PlistValue& value, PlistFormat format);
  // Whether `text` may be a string or key in a binary list: valid UTF-8 without NUL.
  static bool isValidText(std::string_view text);
};
