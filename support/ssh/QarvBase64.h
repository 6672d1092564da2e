#pragma once
// Base64 (RFC 4648, with padding) for keys and hashes in SSH files. Stateless; any thread; does not throw.

#include <optional>
#include <string>
#include <string_view>

class QarvBase64 {
 public:
  static std::string encode(std::string_view bytes);
  // None for text that is not base64 (wrong length, stray characters, bad padding).
  static std::optional<std::string> decode(std::string_view text);
};
