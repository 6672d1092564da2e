/*
 * Computes CRAM-MD5 and DIGEST-MD5 answers with OpenSSL's MD5 and HMAC. Local helpers make raw
 * digests and lower-case hex. digestValue builds the DIGEST-MD5 value from HA1, a fixed nonce
 * count and qop, and HA2. The client and server entry points differ only in the A2 they pass. The
 * strings holding the password and its digest are overwritten with OPENSSL_cleanse after use.
 */
#include "UxSaslResponses.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cctype>

namespace {

constexpr const char* kNonceCount = "00000001";
constexpr const char* kQop = "auth";

// Each byte becomes two lower-case hex digits, high nibble first. For example, 0x3f gives "3f",
// because 0x3f >> 4 is 3 and 0x3f & 15 is 15.
std::string hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Returns the 16-byte digest as raw bytes, not hex, which is the form A1 embeds.
std::string md5Raw(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

// A1 of RFC 2831 without an authorisation identity; the intermediate text holds the password's
// digest, so it is wiped after use.
std::string digestHa1(const UxSaslResponses::DigestInput& in) {
  std::string secret;
  secret.append(in.login).append(":").append(in.realm).append(":").append(in.password);
  std::string a1 = md5Raw(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  a1.append(":").append(in.nonce).append(":").append(in.cnonce);
  std::string ha1 = UxSaslResponses::md5Hex(a1);
  OPENSSL_cleanse(a1.data(), a1.size());
  return ha1;
}

// Computes the MD5 hex of HA1:nonce:nc:cnonce:auth:HA2. Because nc is fixed at 00000001, both
// values are computed as for the first use of a nonce.
std::string digestValue(const UxSaslResponses::DigestInput& in, std::string_view a2) {
  const std::string ha1 = digestHa1(in);
  const std::string ha2 = UxSaslResponses::md5Hex(a2);
  std::string joined;
  joined.append(ha1).append(":").append(in.nonce).append(":").append(kNonceCount).append(":");
  joined.append(in.cnonce).append(":").append(kQop).append(":").append(ha2);
  return UxSaslResponses::md5Hex(joined);
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string UxSaslResponses::md5Hex(std::string_view bytes) {
  const std::string raw = md5Raw(bytes);
  return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// Uses the password as the HMAC-MD5 key over the challenge bytes as given. With a 16-byte digest,
// the answer is the login, one space and 32 hex digits.
std::string UxSaslResponses::cramMd5(std::string_view login, std::string_view password, std::string_view challenge) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest.data(), &length);
  return std::string(login) + " " + hex(digest.data(), length);
}

// Example: realm="a,b", nonce=xyz yields realm a,b and nonce xyz. A quoted value runs to the next
// unescaped quote, and a backslash keeps the next character. Text after the closing quote up to
// the next comma is dropped, and an unterminated quote takes the rest. Names are trimmed, and
// parsing stops once no "=" remains.
std::map<std::string, std::string> UxSaslResponses::digestDirectives(std::string_view challenge) {
  std::map<std::string, std::string> directives;
  std::size_t at = 0;
  while (at < challenge.size()) {
    const std::size_t equals = challenge.find('=', at);
    if (equals == std::string_view::npos) break;
    std::string name = trimmed(challenge.substr(at, equals - at));
    std::size_t next = equals + 1;
    std::string value;
    if (next < challenge.size() && challenge[next] == '"') {
      ++next;
      while (next < challenge.size() && challenge[next] != '"') {
        if (challenge[next] == '\\' && next + 1 < challenge.size()) ++next;
        value += challenge[next++];
      }
      const std::size_t comma = challenge.find(',', next);
      at = comma == std::string_view::npos ? challenge.size() : comma + 1;
    } else {
      const std::size_t comma = challenge.find(',', next);
      const std::size_t end = comma == std::string_view::npos ? challenge.size() : comma;
      value = trimmed(challenge.substr(next, end - next));
      at = end + 1;
    }
    // The first occurrence counts: a repeated directive is not allowed to replace it.
    if (!name.empty()) directives.emplace(std::move(name), std::move(value));
  }
  return directives;
}

std::string UxSaslResponses::digestResponse(const DigestInput& input) {
  return digestValue(input, "AUTHENTICATE:" + std::string(input.digestUri));
}

// For rspauth, A2 is just ":" plus the URI; everything else matches the client's response.
std::string UxSaslResponses::digestServerResponse(const DigestInput& input) {
  return digestValue(input, ":" + std::string(input.digestUri));
}
