#pragma once
// One end of a connected pair of local sockets that carry whole property-list messages, each
// optionally with one open file descriptor (so a less privileged process can hand over a file it
// opened with its own rights). The kernel keeps message boundaries (SOCK_SEQPACKET).
//
// Owns its socket. Threads: one thread per end at a time. send() and receive() throw
// std::system_error on socket failures; receive() throws PlistError for a message that is not a
// property list.

#include <optional>
#include <utility>

#include "PlistValue.h"

class SeqPacketChannel {
 public:
  static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

  struct Received {
    PlistValue message;
    int fd = -1;  // a descriptor that came with the message, now owned by the receiver; -1 if none
  };

  // Both ends, close-on-exec.
  static std::pair<SeqPacketChannel, SeqPacketChannel> makePair();

  SeqPacketChannel(SeqPacketChannel&& other) noexcept;
  SeqPacketChannel& operator=(SeqPacketChannel&& other) noexcept;
  SeqPacketChannel(const SeqPacketChannel&) = delete;
  SeqPacketChannel& operator=(const SeqPacketChannel&) = delete;
  ~SeqPacketChannel();

  // Sends one message, with `fd` attached when it is not -1 (the caller keeps its descriptor).
  void send(const PlistValue& message, int fd = -1);
  // The next message; nothing once the other end has closed.
  std::optional<Received> receive();
  void close();
  // The socket, for a child process that must keep it while it closes everything else.
  int descriptor() const { return fd_; }

 private:
  explicit SeqPacketChannel(int fd) : fd_(fd) {}

  int fd_ = -1;
};
