#pragma once
// The computed answers of the challenge-response mechanisms the mail sender speaks: CRAM-MD5
// (HMAC-MD5 keyed with the password) and DIGEST-MD5 with qop "auth", including the server's own
// "rspauth" value the client checks before it trusts the exchange. Digests are lower-case hex.
// Stateless; any thread. Nothing throws.

#include <map>
#include <string>
#include <string_view>

class UxSaslResponses {
 public:
  // "login hexdigest", the text a client base64-encodes in answer to a CRAM-MD5 challenge.
  static std::string cramMd5(std::string_view login, std::string_view password, std::string_view challenge);

  // The directives of a DIGEST-MD5 challenge (name=value pairs separated by ",", values optionally
  // quoted). Commas inside quoted values are kept.
  static std::map<std::string, std::string> digestDirectives(std::string_view challenge);

  struct DigestInput {
    std::string_view login, realm, password, nonce, cnonce, digestUri;
  };
  // The "response" value of the client and the "rspauth" value a genuine server sends back.
  static std::string digestResponse(const DigestInput& input);
  static std::string digestServerResponse(const DigestInput& input);

  static std::string md5Hex(std::string_view bytes);
};
