#pragma once
// Base64 for mail: one-line and wrapped encodings and a decoder that passes over characters
// outside the alphabet (server challenges arrive with their line ends). Stateless; any thread.

#include <cstddef>
#include <string>
#include <string_view>

class UxBase64 {
 public:
  static std::string encode(std::string_view bytes);
  // The encoding broken into lines of at most `lineLength` characters, each ended by CR LF.
  static std::string encodeLines(std::string_view bytes, std::size_t lineLength = 76);
  // Decodes the characters of the alphabet, ignoring all others; stops at the first "=".
  static std::string decode(std::string_view text);
};
