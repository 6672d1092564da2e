/*
 * Serves requests on a named Unix stream socket driven by a RunLoop. The constructor binds and
 * listens, and the loop calls acceptClients when the listening socket is readable. Each accepted
 * socket gets a Connection under a counter key, and its events go to onConnectionEvent. That
 * method reads bytes, cuts them into frames with the connection's reader and routes each frame
 * through answer to the handler for its message id, subject to the route's PeerRule. Encoded
 * replies wait in the connection's output until the socket takes them. A protocol error closes
 * only the connection it came from.
 */
#include "MessagePortServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "MessageFrameReader.h"
#include "MessagePortError.h"
#include "PlistCodec.h"
#include "UnixSocketAddress.h"

struct MessagePortServer::Connection {
  // Owned by the connection and closed only in closeConnection.
  int fd = -1;
  PeerCredentials peer;
  MessageFrameReader reader;
  std::string output;  // reply bytes the socket did not take yet
  // The fd's registration with the loop, removed in closeConnection before the descriptor is
  // closed.
  RunLoop::SourceId source = 0;
};

namespace {

// Also the size of the stack buffer used by each readInput call.
constexpr std::size_t kReadChunk = 64 * 1024;
// How long accepting stays off after accept fails with an error other than EAGAIN.
constexpr std::chrono::milliseconds kAcceptPause{100};

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string describe(const PeerCredentials& peer) {
  return "pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid);
}

// Whether a server answers at the address: a refused connection means the socket file is stale.
bool answers(const UnixSocketAddress& address) {
  // Non-blocking, so a live server with a full backlog answers EAGAIN at once, which still counts
  // as live.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) throwErrno("socket");
  int rc = connect(probe, address.get(), address.size());
  int error = errno;
  close(probe);
  // Any outcome other than refused or missing counts as answering; only those two errors let
  // bindName unlink the file.
  return rc == 0 || (error != ECONNREFUSED && error != ENOENT);
}

}  // namespace

MessagePortServer::MessagePortServer(RunLoop& loop, const std::string& folder, const std::string& name,
                                     mode_t socketMode)
    : loop_(loop) {
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throwErrno("socket");
  try {
    bindName(folder, name, socketMode);
    // The callback captures this; the destructor removes the source before the object goes away.
    listenSource_ = loop_.addFd(listenFd_, RunLoop::kReadable, [this](unsigned) { acceptClients(); });
  } catch (...) {
    // Closed here because the destructor does not run for an object whose constructor threw.
    close(listenFd_);
    throw;
  }
}

MessagePortServer::~MessagePortServer() {
  // Cleared first, so closing the remaining connections below reports nothing to the observer.
  connectionObserver_ = nullptr;
  while (!connections_.empty()) closeConnection(connections_.begin()->first);
  loop_.remove(resumeTimer_);
  loop_.remove(listenSource_);
  close(listenFd_);
  removeName();
}

// Only while the file is still ours, not a successor's.
void MessagePortServer::removeName() const {
  struct stat st;
  // Device and inode are recorded after bind. A successor server that later binds the same path
  // has a different inode, and its socket is left alone.
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_) unlink(path_.c_str());
}

void MessagePortServer::bindName(const std::string& folder, const std::string& name, mode_t socketMode) {
  UnixSocketAddress address(folder, name);
  path_ = address.path();
  // bind fails with EADDRINUSE whenever any file exists at the path, whether its server is live or
  // gone.
  if (bind(listenFd_, address.get(), address.size()) != 0) {
    if (errno != EADDRINUSE) throwErrno("bind " + path_);
    struct stat st;
    // A file at the path that is not a socket is never unlinked.
    if (lstat(path_.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
      throw std::system_error(EEXIST, std::generic_category(), path_ + " exists and is not a socket");
    if (answers(address))
      throw MessagePortError(MessagePortError::Reason::NameInUse, "message port \"" + name + "\" is served by a live process");
    // ENOENT is accepted because the stale file may have vanished since the probe.
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) throwErrno("unlink stale socket " + path_);
    // If another process binds the path between the unlink and here, this second bind throws.
    if (bind(listenFd_, address.get(), address.size()) != 0) throwErrno("bind " + path_);
  }
  // The mode is set before listen(), so nobody connects while the file has the umask's mode.
  if (chmod(path_.c_str(), socketMode) != 0) throwErrno("chmod " + path_);
  if (listen(listenFd_, SOMAXCONN) != 0) throwErrno("listen " + path_);
  struct stat st;
  // The identity that removeName compares against.
  if (stat(path_.c_str(), &st) != 0) throwErrno("stat " + path_);
  socketDevice_ = st.st_dev;
  socketInode_ = st.st_ino;
}

void MessagePortServer::setHandler(std::int32_t messageId, PeerRule rule, Handler handler) {
  // A second registration for the same id replaces the first.
  routes_.insert_or_assign(messageId, Route{std::move(rule), std::move(handler)});
}

void MessagePortServer::setUnknownHandler(Handler handler) { unknownHandler_ = std::move(handler); }

void MessagePortServer::setLog(Log log) { log_ = std::move(log); }

void MessagePortServer::setMaxPayload(std::size_t bytes) { maxPayload_ = bytes; }

void MessagePortServer::setConnectionObserver(ConnectionObserver observer) {
  connectionObserver_ = std::move(observer);
}

void MessagePortServer::log(const std::string& line) const {
  if (log_) log_(line);
}

void MessagePortServer::acceptClients() {
  for (;;) {
    // Drains every pending connection in one wake-up; on the non-blocking listening socket, EAGAIN
    // ends the loop.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED means a client gave up while it waited; move on to the next one.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        log("message port " + path_ + ": accept failed: " + std::error_code(errno, std::generic_category()).message());
        pauseAccepting();
      }
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // The limit is the one set at accept time, so setMaxPayload affects only connections accepted
    // later.
    connection->reader = MessageFrameReader(maxPayload_);
    try {
      // Credentials are read once and used for every request on this connection. When they cannot
      // be read, the socket is closed before it is registered.
      connection->peer = PeerCredentials::ofSocket(fd);
    } catch (const std::system_error& e) {
      log("message port " + path_ + ": " + e.what());
      close(fd);
      continue;
    }
    // Keys are never reused, so an event for a closed connection finds nothing in connections_.
    std::uint64_t key = nextConnectionKey_++;
    connection->source = loop_.addFd(fd, RunLoop::kReadable, [this, key](unsigned events) {
      onConnectionEvent(key, events);
    });
    // Copied before the move, which empties `connection`.
    const PeerCredentials peer = connection->peer;
    connections_.emplace(key, std::move(connection));
    if (connectionObserver_) connectionObserver_(peer, true);
  }
}

void MessagePortServer::pauseAccepting() {
  // Out of descriptors, the waiting connection stays ready: listening on at once would spin.
  loop_.setFdEvents(listenSource_, 0);
  // After kAcceptPause the timer turns readability back on and clears resumeTimer_, which the
  // destructor would otherwise remove.
  resumeTimer_ = loop_.addTimer(kAcceptPause, [this] {
    resumeTimer_ = 0;
    loop_.setFdEvents(listenSource_, RunLoop::kReadable);
  });
}

void MessagePortServer::onConnectionEvent(std::uint64_t key, unsigned events) {
  auto it = connections_.find(key);
  // A late event for a connection already closed is ignored.
  if (it == connections_.end()) return;
  Connection& connection = *it->second;
  // New bytes are read only once earlier replies are out, so a client that does not read its
  // replies cannot make the server buffer without end.
  bool peerOpen = connection.output.empty() ? readInput(connection) : (events & (RunLoop::kHangUp | RunLoop::kError)) == 0;
  try {
    for (;;) {
      // Each pass first tries to send what is queued. A send error other than EAGAIN marks the
      // peer gone.
      if (!flushOutput(connection)) {
        peerOpen = false;
        break;
      }
      // Serving pauses while any reply bytes are unsent, and serving starts only on empty output,
      // so each connection has at most one reply queued and replies keep their order.
      if (!connection.output.empty()) break;
      std::optional<MessageFrame> frame = connection.reader.next();
      if (!frame) break;
      serve(connection, *frame);
    }
  } catch (const MessagePortError& e) {
    log("message port " + path_ + ": closing connection of " + describe(connection.peer) + ": " + e.what());
    closeConnection(key);
    return;
  }
  // Frames that arrived before end of stream were still served above; only then is the connection
  // closed.
  if (!peerOpen) {
    closeConnection(key);
    return;
  }
  // Waits for writability while replies are queued and for input otherwise, never for both.
  loop_.setFdEvents(connection.source, connection.output.empty() ? RunLoop::kReadable : RunLoop::kWritable);
}

bool MessagePortServer::readInput(Connection& connection) {
  char buffer[kReadChunk];
  ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
  if (n > 0) {
    connection.reader.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // n == 0 is end of stream and returns false. EAGAIN, EWOULDBLOCK or EINTR only mean nothing to
  // read yet.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

void MessagePortServer::serve(Connection& connection, const MessageFrame& frame) {
  if (frame.has(MessageFrame::kIsReply))
    throw MessagePortError(MessagePortError::Reason::Malformed, "a reply frame sent as a request");
  MessageRequest request;
  request.messageId = frame.messageId;
  request.wantsReply = frame.has(MessageFrame::kWantsReply);
  request.sender = connection.peer;
  if (!frame.payload.empty()) {
    try {
      request.payload = PlistCodec::decode(frame.payload);
    } catch (const PlistError& e) {
      // The handler still gets the request, flagged and without a payload value.
      request.payloadUnreadable = true;
      log("message " + std::to_string(frame.messageId) + " from " + describe(connection.peer) +
          ": unreadable data: " + e.what());
    }
  }
  std::optional<PlistValue> reply = answer(request);
  // The handler runs even when no reply is wanted; its result is then dropped.
  if (!request.wantsReply) return;
  MessageFrame out;
  out.messageId = frame.messageId;
  out.flags = MessageFrame::kIsReply;
  if (reply) {
    try {
      out.payload = PlistCodec::encode(*reply, PlistFormat::Binary);
    } catch (const std::exception& e) {
      log("message " + std::to_string(frame.messageId) + ": reply cannot be encoded: " + e.what());
    }
  }
  // Only queued here; onConnectionEvent flushes it.
  connection.output += out.encode();
}

std::optional<PlistValue> MessagePortServer::answer(const MessageRequest& request) {
  const std::string what = "message " + std::to_string(request.messageId) + " from " + describe(request.sender);
  Handler handler;
  auto route = routes_.find(request.messageId);
  if (route == routes_.end()) {
    if (!unknownHandler_) {
      log("unknown " + what);
      return std::nullopt;
    }
    handler = unknownHandler_;
  } else if (!route->second.rule.permits(request.sender)) {
    log(what + " refused: allowed to " + route->second.rule.description());
    return std::nullopt;
  } else {
    handler = route->second.handler;  // a copy: the handler may replace its own registration
  }
  // A route registered with an empty handler answers nothing.
  if (!handler) return std::nullopt;
  try {
    return handler(request);
  } catch (const std::exception& e) {
    log(what + ": handler failed: " + e.what());
    return std::nullopt;
  }
}

bool MessagePortServer::flushOutput(Connection& connection) {
  while (!connection.output.empty()) {
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. The error makes this return false,
    // and the caller closes the connection.
    ssize_t n = send(connection.fd, connection.output.data(), connection.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN keeps the rest queued for the next writable event.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    connection.output.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

void MessagePortServer::closeConnection(std::uint64_t key) {
  auto it = connections_.find(key);
  if (it == connections_.end()) return;
  // The source leaves the loop before the descriptor is closed. The peer is copied before erase
  // frees the Connection and is then reported to the observer.
  loop_.remove(it->second->source);
  close(it->second->fd);
  const PeerCredentials peer = it->second->peer;
  connections_.erase(it);
  if (connectionObserver_) connectionObserver_(peer, false);
}
