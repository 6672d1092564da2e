#pragma once
// A named local message port: a Unix stream socket "<folder>/<name>" that answers numbered requests
// carrying an optional property list with an optional property-list reply.
//
// Owns the listening socket, its socket file and every client connection. Everything runs on the
// thread of the RunLoop given at construction: requests are served one at a time in the order they
// arrive; reading is non-blocking with a buffer per connection, so a client that stalls mid-frame
// holds up nobody. Each message number has a handler and a PeerRule checked against the sender's
// kernel credentials before the handler runs; a refused or unknown request gets an empty reply.
// A broken frame (wrong magic, unknown flags, oversized length) closes that connection only.
// Handlers run inside the loop and must not run it themselves.
//
// The constructor throws MessagePortError (NameInUse) when a live port already serves the name,
// std::invalid_argument for a bad name, and std::system_error when the socket cannot be set up.
// A socket file left by a dead server is replaced.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "MessageFrame.h"
#include "PeerCredentials.h"
#include "PeerRule.h"
#include "PlistValue.h"
#include "RunLoop.h"

struct MessageRequest {
  std::int32_t messageId = 0;
  std::optional<PlistValue> payload;
  bool payloadUnreadable = false;  // data came but was no property list; payload is then empty
  bool wantsReply = false;
  PeerCredentials sender;
};

class MessagePortServer {
 public:
  // The reply, or nothing for an empty reply. An exception thrown by a handler is logged and
  // answered with an empty reply.
  using Handler = std::function<std::optional<PlistValue>(const MessageRequest&)>;
  using Log = std::function<void(const std::string&)>;

  // socketMode is the socket file's mode: 0600 for the owner's processes only, 0666 when every
  // user must reach the port and the per-message rules decide.
  MessagePortServer(RunLoop& loop, const std::string& folder, const std::string& name, mode_t socketMode = 0600);
  ~MessagePortServer();
  MessagePortServer(const MessagePortServer&) = delete;
  MessagePortServer& operator=(const MessagePortServer&) = delete;

  // A later registration for the same number replaces the earlier one.
  void setHandler(std::int32_t messageId, PeerRule rule, Handler handler);
  // Answers numbers without a handler, so the owner can log them its own way; without it they
  // are logged here and get an empty reply.
  void setUnknownHandler(Handler handler);
  // Receives refusals, unknown numbers, unreadable data, broken frames and handler failures.
  void setLog(Log log);
  // Told of every connection accepted (opened true) and closed (opened false) while the server
  // lives, with the peer's kernel credentials; not called by the destructor.
  using ConnectionObserver = std::function<void(const PeerCredentials& peer, bool opened)>;
  void setConnectionObserver(ConnectionObserver observer);
  // Largest payload accepted in a request (bytes), for connections made from now on.
  void setMaxPayload(std::size_t bytes);

  const std::string& socketPath() const { return path_; }
  // Removes the socket file while it is still this server's, so that no new client connects;
  // clients already connected are still served. Any thread.
  void removeName() const;

 private:
  struct Connection;

  void bindName(const std::string& folder, const std::string& name, mode_t socketMode);
  void acceptClients();
  void pauseAccepting();
  void onConnectionEvent(std::uint64_t key, unsigned events);
  bool readInput(Connection& connection);
  void serve(Connection& connection, const MessageFrame& frame);
  std::optional<PlistValue> answer(const MessageRequest& request);
  bool flushOutput(Connection& connection);
  void closeConnection(std::uint64_t key);
  void log(const std::string& line) const;

  RunLoop& loop_;
  std::string path_;
  int listenFd_ = -1;
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  RunLoop::SourceId listenSource_ = 0;
  RunLoop::SourceId resumeTimer_ = 0;
  std::size_t maxPayload_ = MessageFrame::kDefaultMaxPayload;

  struct Route {
    PeerRule rule;
    Handler handler;
  };
  std::map<std::int32_t, Route> routes_;
  Handler unknownHandler_;
  Log log_;
  ConnectionObserver connectionObserver_;

  std::uint64_t nextConnectionKey_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
};
