/*
 * Parses frames from the front of a growing buffer. next() checks a complete header, waits for the
 * whole payload, copies the payload out and advances consumed_. The bytes before consumed_ belong
 * to frames already returned.
 */
#include "MessageFrameReader.h"

#include "MessagePortError.h"

namespace {

std::uint32_t bigEndianAt(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

[[noreturn]] void malformed(const std::string& what) {
  throw MessagePortError(MessagePortError::Reason::Malformed, "malformed message frame: " + what);
}

}  // namespace

std::optional<MessageFrame> MessageFrameReader::next() {
  // With fewer than 16 unread bytes there is no header yet, and nothing is consumed.
  if (buffer_.size() - consumed_ < MessageFrame::kHeaderSize) return std::nullopt;
  std::size_t at = consumed_;
  if (bigEndianAt(buffer_, at) != MessageFrame::kMagic) malformed("wrong magic");
  MessageFrame frame;
  frame.messageId = static_cast<std::int32_t>(bigEndianAt(buffer_, at + 4));
  frame.flags = bigEndianAt(buffer_, at + 8);
  std::uint32_t length = bigEndianAt(buffer_, at + 12);
  if (frame.flags & ~MessageFrame::kKnownFlags) malformed("unknown flags " + std::to_string(frame.flags));
  if (length > maxPayload_)
    malformed("payload of " + std::to_string(length) + " bytes exceeds the limit of " + std::to_string(maxPayload_));
  if (frame.has(MessageFrame::kHasData) != (length > 0)) malformed("data flag disagrees with length");

  std::size_t total = MessageFrame::kHeaderSize + length;
  // Measured from this frame's start. The header is checked again on each call until the payload
  // is complete.
  if (buffer_.size() - at < total) return std::nullopt;
  frame.payload.assign(buffer_, at + MessageFrame::kHeaderSize, length);
  consumed_ += total;
  // The buffer is emptied outright when every byte has been used. Otherwise the used prefix is
  // erased only once it passes 64 KiB, so a run of small frames does not each cost a move of the
  // remaining bytes.
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  } else if (consumed_ > 64 * 1024) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  return frame;
}
