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
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "PlistValue.h"

class MessagePortServer;
class NotificationCenter;
class QarvUtilMessenging;
class RunLoop;
struct MessageRequest;

class QarvMessengerPort {
 public:
  static constexpr const char* kHeartbeatName = "running";
  static constexpr std::chrono::seconds kHeartbeatDelay{1};
  static constexpr std::chrono::seconds kHeartbeatInterval{3};

  QarvMessengerPort(QarvUtilMessenging& messenger, std::unique_ptr<RunLoop> loop,
                    std::unique_ptr<MessagePortServer> port, const std::string& notificationFolder);
  ~QarvMessengerPort();

  // Largest window of planned actions one 'Pact' request gets, whatever it asks for (a length
  // of 0, "all", included): a client cannot make the engine build an unbounded reply.
  static constexpr std::int32_t kMaxPlanWindow = 1000;

  // The port's socket goes (clients already connected stay): at the end of the run, so that a
  // later client finds no engine rather than one that is ending. Any thread.
  void removeName();
  QarvMessengerPort(const QarvMessengerPort&) = delete;
  QarvMessengerPort& operator=(const QarvMessengerPort&) = delete;

 private:
  void registerHandlers();
  void startHeartbeat();
  void postHeartbeat();

  std::optional<PlistValue> registerClient(const MessageRequest& request);
  std::optional<PlistValue> update(const MessageRequest& request);
  std::optional<PlistValue> previewActions(const MessageRequest& request);
  std::optional<PlistValue> changeActions(const MessageRequest& request);
  std::optional<PlistValue> answerAlert(const MessageRequest& request);

  QarvUtilMessenging& messenger_;
  std::unique_ptr<RunLoop> loop_;
  std::unique_ptr<MessagePortServer> port_;
  std::unique_ptr<NotificationCenter> bus_;
  bool heartbeatFailureLogged_ = false;
  std::thread thread_;
};
