/*
 * Writes a frame as four big-endian 32-bit words followed by the payload, setting or clearing
 * kHasData to match whether a payload is present.
 */
#include "MessageFrame.h"

namespace {

void putBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

std::string MessageFrame::encode() const {
  // Example: flags 3 with an empty payload go out as 1.
  std::uint32_t wireFlags = payload.empty() ? (flags & ~kHasData) : (flags | kHasData);
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  putBigEndian(out, kMagic);
  putBigEndian(out, static_cast<std::uint32_t>(messageId));
  putBigEndian(out, wireFlags);
  putBigEndian(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}
