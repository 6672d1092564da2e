#pragma once
// The engine's port as its clients see it: one handler per request code of QarvEngineMessage.h,
// each open to root and to the run's own user only (checked on the sender's kernel credentials),
// and the "running" heartbeat on the notification bus, first after 1 s, then every 3 s (nominal,
// on the shared clock). Requests go to the messenger, the alerts and the main controller.
//
// Owns the message loop, the port server, the heartbeat's notification centre and the message
// thread that runs the loop from construction to destruction. Handlers run on the message
// thread. The constructor throws std::system_error when the thread cannot start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "PlistValue.h"

class MessagePortServer;
class NotificationCenter;
class PeerRule;
class QarvUtilMessenging;
class RunLoop;
struct MessageRequest;

class QarvMessengerPort {
 public:
  static constexpr const char* kHeartbeatName = "running";
  static constexpr std::chrono::seconds kHeartbeatDelay{1};
  static constexpr std::chrono::seconds kHeartbeatInterval{3};

  // Calls `serve` with the messenger that answers a run request, lent for the length of the call;
  // answers nothing itself when there is no run to lend one of.
  using Serve = std::function<std::optional<PlistValue>(QarvUtilMessenging&)>;
  using MessengerLender = std::function<std::optional<PlistValue>(const Serve& serve)>;

  // Sets the handlers of the run requests (QarvEngineMessage.h) on `port`, open to `clients`;
  // those the messenger answers go to the one `lend` gives. A port that outlives its runs (the
  // restore server's) sets them once and lends each run's messenger in turn.
  static void setRunHandlers(MessagePortServer& port, const PeerRule& clients, MessengerLender lend);

  QarvMessengerPort(QarvUtilMessenging& messenger, std::unique_ptr<RunLoop> loop,
                    std::unique_ptr<MessagePortServer> port, const std::string& notificationFolder);
  ~QarvMessengerPort();

  // Largest window of planned actions one 'Pact' request gets, whatever it asks for (a length
  // of 0, "all", included): a client cannot make the engine build an unbounded reply.
  static constexpr std::int32_t kMaxPlanWindow = 1000;

  // The port's socket goes (clients already connected stay): at the end of the run, so that a
  // later client finds no engine rather than one that is ending. Any thread.
  void removeName();
  // Returns once the message thread has ended the request it is serving, if any (at most
  // kReplyWait): its reply is then written. The process ends by _exit, which would otherwise
  // drop the reply that showed a client the end. Not on the message thread.
  void finishCurrentRequest();
  static constexpr std::chrono::seconds kReplyWait{1};
  QarvMessengerPort(const QarvMessengerPort&) = delete;
  QarvMessengerPort& operator=(const QarvMessengerPort&) = delete;

 private:
  void startHeartbeat();
  void postHeartbeat();

  static std::optional<PlistValue> registerClient(QarvUtilMessenging& messenger, const MessageRequest& request);
  static std::optional<PlistValue> update(QarvUtilMessenging& messenger, const MessageRequest& request);
  static std::optional<PlistValue> previewActions(QarvUtilMessenging& messenger, const MessageRequest& request);
  static std::optional<PlistValue> changeActions(QarvUtilMessenging& messenger, const MessageRequest& request);
  static std::optional<PlistValue> answerAlert(QarvUtilMessenging& messenger, const MessageRequest& request);

  QarvUtilMessenging& messenger_;
  std::unique_ptr<RunLoop> loop_;
  std::unique_ptr<MessagePortServer> port_;
  std::unique_ptr<NotificationCenter> bus_;
  bool heartbeatFailureLogged_ = false;
  std::thread thread_;
};
