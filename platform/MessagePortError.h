#pragma once
// Thrown by the message ports. The reason lets a caller tell "nobody serves that name" (start a
// server) from a timeout or a broken or untrusted peer.

#include <stdexcept>
#include <string>

class MessagePortError : public std::runtime_error {
 public:
  enum class Reason {
    NotFound,   // no live port of that name
    NameInUse,  // a server already serves that name
    Untrusted,  // the server runs as neither root nor our own user
    Timeout,    // no complete reply in time
    Broken,     // the connection failed or closed
    Malformed,  // a frame or payload that breaks the protocol
  };

  MessagePortError(Reason reason, const std::string& what) : std::runtime_error(what), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};
