#pragma once
// Cuts a byte stream into MessageFrames, keeping a partial frame until the rest arrives.
// Owned by one connection and used on that connection's thread. next() throws MessagePortError
// (Malformed) on a wrong magic, unknown flags, a length that disagrees with the flags, or a length
// over the limit; the header is checked as soon as it is complete, before any payload is buffered.

#include <cstddef>
#include <optional>
#include <string>

#include "MessageFrame.h"

class MessageFrameReader {
 public:
  explicit MessageFrameReader(std::size_t maxPayload = MessageFrame::kDefaultMaxPayload) : maxPayload_(maxPayload) {}

  void append(const char* bytes, std::size_t count) { buffer_.append(bytes, count); }
  std::optional<MessageFrame> next();
  // True when no bytes of an unfinished frame are held.
  bool idle() const { return buffer_.size() == consumed_; }

 private:
  std::size_t maxPayload_;
  std::string buffer_;
  std::size_t consumed_ = 0;
};
