#pragma once
// The sending end of a named local message port (see MessagePortServer).
//
// Owns one connection, made on the first request and made again after a failure. Before the first
// request on a connection it checks the server's kernel credentials: a server running as neither
// root nor this process's effective user is refused (MessagePortError::Untrusted).
// sendRequest may be called from any thread; requests from several threads are sent one at a time.
// Throws MessagePortError: NotFound when no port serves the name, Timeout, Broken, Malformed,
// Untrusted; std::invalid_argument for a bad name; PlistError for a payload that cannot be encoded.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "MessageFrame.h"
#include "PlistValue.h"
#include "UnixSocketAddress.h"

class MessagePortClient {
 public:
  MessagePortClient(const std::string& folder, const std::string& name);
  ~MessagePortClient();
  MessagePortClient(const MessagePortClient&) = delete;
  MessagePortClient& operator=(const MessagePortClient&) = delete;

  // Largest reply payload accepted (bytes).
  void setMaxPayload(std::size_t bytes);

  // Sends one request. With wantReply it waits at most `timeout` for the reply and returns its
  // payload, or nothing for an empty reply; without, it returns nothing once the request is sent.
  // After a timeout the connection is dropped, so a late reply cannot be taken for the next one.
  std::optional<PlistValue> sendRequest(std::int32_t messageId, const std::optional<PlistValue>& payload,
                                        bool wantReply, std::chrono::milliseconds timeout);

 private:
  using Deadline = std::chrono::steady_clock::time_point;

  void connectBy(Deadline deadline);
  void sendAll(const std::string& bytes, Deadline deadline);
  MessageFrame receiveReply(std::int32_t messageId, Deadline deadline);
  void waitFor(short events, Deadline deadline);
  void disconnect();

  UnixSocketAddress address_;
  std::string name_;
  std::size_t maxPayload_ = MessageFrame::kDefaultMaxPayload;
  std::mutex mutex_;
  int fd_ = -1;
};
