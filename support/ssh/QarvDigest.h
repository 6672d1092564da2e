#pragma once
// The digests SSH host-key files use: SHA-256 for fingerprints and HMAC-SHA1 for hashed host names.
// Stateless; any thread; does not throw.

#include <string>
#include <string_view>

class QarvDigest {
 public:
  static std::string sha256(std::string_view bytes);
  static std::string hmacSha1(std::string_view key, std::string_view message);
};
