/*
 * Sends one framed request per call over a Unix stream socket that is opened on demand and, when
 * asked, reads back the matching reply. All of this happens under one mutex, so calls from several
 * threads never interleave on the socket. The socket is non-blocking, and every wait goes through
 * waitFor against a single deadline taken at the start of sendRequest, so connecting, sending and
 * reading share one timeout. Any MessagePortError closes the connection. The next request then
 * connects anew and checks the server's credentials again.
 */
#include "MessagePortClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "MessageFrameReader.h"
#include "MessagePortError.h"
#include "PeerCredentials.h"
#include "PlistCodec.h"

namespace {

using Reason = MessagePortError::Reason;

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

MessagePortClient::MessagePortClient(const std::string& folder, const std::string& name)
    : address_(folder, name), name_(name) {}

MessagePortClient::~MessagePortClient() { disconnect(); }

void MessagePortClient::setMaxPayload(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  maxPayload_ = bytes;
}

void MessagePortClient::disconnect() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::optional<PlistValue> MessagePortClient::sendRequest(std::int32_t messageId,
                                                         const std::optional<PlistValue>& payload, bool wantReply,
                                                         std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  MessageFrame request;
  request.messageId = messageId;
  request.flags = wantReply ? std::uint32_t{MessageFrame::kWantsReply} : 0u;
  // Without a payload the frame stays empty, and encode() clears kHasData.
  if (payload) request.payload = PlistCodec::encode(*payload, PlistFormat::Binary);
  const std::string bytes = request.encode();
  // Encoding happened above, outside this try, so a PlistError from an unencodable payload leaves
  // a kept connection open.
  try {
    // Records whether the connection predates this call; only then is a Broken send retried.
    bool reused = fd_ >= 0;
    if (!reused) connectBy(deadline);
    try {
      sendAll(bytes, deadline);
    } catch (const MessagePortError& e) {
      // A kept connection the server has since closed took nothing: send once more on a new one.
      if (!reused || e.reason() != Reason::Broken) throw;
      disconnect();
      connectBy(deadline);
      sendAll(bytes, deadline);
    }
    if (!wantReply) return std::nullopt;
    MessageFrame reply = receiveReply(messageId, deadline);
    // An empty reply payload is returned as nothing and is not decoded.
    if (reply.payload.empty()) return std::nullopt;
    try {
      return PlistCodec::decode(reply.payload);
    } catch (const PlistError& e) {
      throw MessagePortError(Reason::Malformed, "reply to message " + std::to_string(messageId) + " on port \"" +
                                                    name_ + "\" is no property list: " + e.what());
    }
  } catch (const MessagePortError&) {
    disconnect();
    throw;
  }
}

void MessagePortClient::connectBy(Deadline deadline) {
  // Non-blocking, so connect succeeds at once or reports EAGAIN while the listener's backlog is
  // full, instead of blocking past the deadline.
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw MessagePortError(Reason::Broken, "socket: " + errnoText(errno));
  while (connect(fd_, address_.get(), address_.size()) != 0) {
    int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      // The server's backlog is full; it takes connections as it gets to them.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    disconnect();
    // ENOENT means no socket file, and ECONNREFUSED means a file with no listener behind it; both
    // count as no port.
    if (error == ENOENT || error == ECONNREFUSED)
      throw MessagePortError(Reason::NotFound, "no message port \"" + name_ + "\" at " + address_.path());
    // EAGAIN here means the deadline passed while the backlog stayed full.
    if (error == EAGAIN) throw MessagePortError(Reason::Timeout, "message port \"" + name_ + "\" is not accepting");
    throw MessagePortError(Reason::Broken, "cannot connect to " + address_.path() + ": " + errnoText(error));
  }
  PeerCredentials server;
  try {
    server = PeerCredentials::ofSocket(fd_);
  } catch (const std::system_error& e) {
    disconnect();
    throw MessagePortError(Reason::Broken, "port \"" + name_ + "\": " + e.what());
  }
  // Accepts uid 0 or this process's effective uid. The check runs once per new connection, before
  // any bytes are sent on it.
  if (server.uid != 0 && server.uid != geteuid()) {
    disconnect();
    throw MessagePortError(Reason::Untrusted, "message port \"" + name_ + "\" is served by uid " +
                                                  std::to_string(server.uid) + ", neither root nor this user");
  }
}

void MessagePortClient::sendAll(const std::string& bytes, Deadline deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, which surfaces as
    // Broken. A partial send just advances `sent`.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitFor(POLLOUT, deadline);
    } else if (errno != EINTR) {
      throw MessagePortError(Reason::Broken, "sending to port \"" + name_ + "\": " + errnoText(errno));
    }
  }
}

MessageFrame MessagePortClient::receiveReply(std::int32_t messageId, Deadline deadline) {
  // The reader lives only for this reply and applies maxPayload_, read while sendRequest holds the
  // mutex, to the reply's header.
  MessageFrameReader reader(maxPayload_);
  for (;;) {
    if (std::optional<MessageFrame> frame = reader.next()) {
      // The first complete frame must be the reply to this message id. Anything else is Malformed,
      // and sendRequest then drops the connection.
      if (!frame->has(MessageFrame::kIsReply) || frame->messageId != messageId)
        throw MessagePortError(Reason::Malformed, "port \"" + name_ + "\" answered message " +
                                                      std::to_string(messageId) + " with a frame for another");
      return *frame;
    }
    // Polls before recv, so a quiet socket waits until the deadline instead of spinning on EAGAIN.
    waitFor(POLLIN, deadline);
    char buffer[64 * 1024];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      reader.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      throw MessagePortError(Reason::Broken, "port \"" + name_ + "\" closed the connection before replying to message " +
                                                 std::to_string(messageId));
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      throw MessagePortError(Reason::Broken, "reading from port \"" + name_ + "\": " + errnoText(errno));
    }
  }
}

void MessagePortClient::waitFor(short events, Deadline deadline) {
  for (;;) {
    // ceil rounds up, so 0.3 ms left becomes 1 ms and poll still waits instead of timing out a
    // fraction early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    // Any readiness returns, hang-up and error included; the following send or recv reports the
    // actual state.
    if (rc > 0) return;
    // rc == 0 is a poll timeout. The loop recomputes the time left and ends at the deadline.
    if (rc < 0 && errno != EINTR) throw MessagePortError(Reason::Broken, "poll: " + errnoText(errno));
  }
  throw MessagePortError(Reason::Timeout, "no reply from port \"" + name_ + "\" in time");
}
