/*
 * Encodes three bytes at a time into four alphabet characters, with '=' padding for a short tail,
 * wraps the result into CR LF lines for MIME bodies, and decodes by shifting six bits at a time
 * into an accumulator.
 */
#include "UxBase64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string UxBase64::encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // A tail of one or two bytes fills the last group; for example "Ma" (0x4D 0x61) gives n =
  // 0x4D6100, which encodes as TWE=.
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string UxBase64::encodeLines(std::string_view bytes, std::size_t lineLength) {
  const std::string encoded = encode(bytes);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / lineLength * 2 + 2);
  // Every line, the last included, ends in CR LF; 100 bytes encode to 136 characters and become
  // lines of 76 and 60. Empty input gives an empty result.
  for (std::size_t at = 0; at < encoded.size(); at += lineLength) {
    out.append(encoded, at, lineLength);
    out += "\r\n";
  }
  return out;
}

std::string UxBase64::decode(std::string_view text) {
  static const std::array<int, 256> values = [] {
    std::array<int, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
  }();
  std::string out;
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int value = values[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    // The 24-bit mask only discards bits already emitted; at most 13 pending bits are held at any
    // time.
    accumulator = (accumulator << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(accumulator >> bits & 0xFF);
    }
  }
  return out;
}
