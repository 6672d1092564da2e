#include "QarvMessengerPort.h"

#include <future>

#include "Clock.h"
#include "MessagePortServer.h"
#include "NotificationCenter.h"
#include "QarvEngineMessage.h"
#include "QarvMainController.h"
#include "QarvUtilAlert.h"
#include "QarvUtilMessenging.h"
#include "RunLoop.h"
#include "SystemLog.h"

namespace {

std::int32_t integerIn(const std::optional<PlistValue>& payload, const char* key) {
  if (!payload) return 0;
  const std::int64_t value = payload->get(key, 0).integerOr(0);
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<std::int32_t>(value);
}

std::chrono::milliseconds real(std::chrono::seconds nominal) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::shared().scaled(nominal));
}

// A request the main controller answers while a run lends its messenger: nothing happens while
// there is none.
template <class Call>
MessagePortServer::Handler toMainController(const QarvMessengerPort::MessengerLender& lend, Call call) {
  return [lend, call](const MessageRequest&) -> std::optional<PlistValue> {
    return lend([&call](QarvUtilMessenging&) -> std::optional<PlistValue> {
      if (QarvMainController* controller = QarvMainController::sharedInstance()) call(*controller);
      return std::nullopt;
    });
  };
}

}  // namespace

QarvMessengerPort::QarvMessengerPort(QarvUtilMessenging& messenger, std::unique_ptr<RunLoop> loop,
                                     std::unique_ptr<MessagePortServer> port, const std::string& notificationFolder)
    : messenger_(messenger), loop_(std::move(loop)), port_(std::move(port)) {
  bus_ = std::make_unique<NotificationCenter>(*loop_, notificationFolder);
  port_->setLog([](const std::string& line) { SystemLog::write("Engine port: " + line); });
  // "Same user" is the identity the engine runs the script with.
  setRunHandlers(*port_, PeerRule::rootOrSameUser(), [this](const Serve& serve) { return serve(messenger_); });
  startHeartbeat();
  thread_ = std::thread([this] { loop_->run(); });
}

QarvMessengerPort::~QarvMessengerPort() {
  loop_->stop();
  thread_.join();
  port_.reset();
  bus_.reset();
}

void QarvMessengerPort::removeName() { port_->removeName(); }

// The loop runs what is posted only between requests, so the posted call marks the end of the one
// in progress.
void QarvMessengerPort::finishCurrentRequest() {
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> served = reached->get_future();
  loop_->post([reached] { reached->set_value(); });
  served.wait_for(kReplyWait);
}

void QarvMessengerPort::setRunHandlers(MessagePortServer& port, const PeerRule& clients, MessengerLender lend) {
  using Answer = std::optional<PlistValue> (*)(QarvUtilMessenging&, const MessageRequest&);
  auto lent = [lend](Answer answer) -> MessagePortServer::Handler {
    return [lend, answer](const MessageRequest& r) {
      return lend([&](QarvUtilMessenging& messenger) { return answer(messenger, r); });
    };
  };
  port.setHandler(kQarvEngineRegister, clients, lent(&registerClient));
  port.setHandler(kQarvEngineUpdate, clients, lent(&update));
  port.setHandler(kQarvEnginePreviewActions, clients, lent(&previewActions));
  port.setHandler(kQarvEngineChangeActions, clients, lent(&changeActions));
  port.setHandler(kQarvEngineAlertAnswer, clients, lent(&answerAlert));
  port.setHandler(kQarvEnginePause, clients, toMainController(lend, [](QarvMainController& c) { c.pause(); }));
  port.setHandler(kQarvEngineResume, clients, toMainController(lend, [](QarvMainController& c) { c.resume(); }));
  port.setHandler(kQarvEngineSkip, clients, toMainController(lend, [](QarvMainController& c) { c.skip(); }));
  port.setHandler(kQarvEngineStop, clients, toMainController(lend, [](QarvMainController& c) { c.stop(); }));
  port.setHandler(kQarvEngineStopNow, clients, toMainController(lend, [](QarvMainController& c) { c.stopNow(); }));
}

void QarvMessengerPort::startHeartbeat() {
  loop_->addRepeatingTimer(real(kHeartbeatDelay), real(kHeartbeatInterval), [this] { postHeartbeat(); });
}

void QarvMessengerPort::postHeartbeat() {
  try {
    bus_->post(kHeartbeatName);
  } catch (const std::exception& failure) {
    if (heartbeatFailureLogged_) return;
    heartbeatFailureLogged_ = true;
    SystemLog::write(std::string("Cannot post the engine's heartbeat: ") + failure.what());
  }
}

// A request without a readable name is refused, like a name already taken once the run ended.
std::optional<PlistValue> QarvMessengerPort::registerClient(QarvUtilMessenging& messenger,
                                                            const MessageRequest& request) {
  if (!request.payload || !request.payload->isString()) return std::nullopt;
  if (!messenger.registerClient(request.payload->string())) return std::nullopt;
  return PlistValue(messenger.scriptURLString());
}

std::optional<PlistValue> QarvMessengerPort::update(QarvUtilMessenging& messenger,
                                                    const MessageRequest& request) {
  const std::string ident = request.payload ? request.payload->stringOr("") : "";
  return PlistValue(messenger.copyUpdateDictionaryForIdent(ident));
}

std::optional<PlistValue> QarvMessengerPort::previewActions(QarvUtilMessenging& messenger,
                                                            const MessageRequest& request) {
  const std::int32_t location = integerIn(request.payload, "location");
  std::int32_t length = integerIn(request.payload, "length");
  if (location < 0 || length < 0) return PlistValue(PlistArray{});
  if (length == 0 || length > kMaxPlanWindow) length = kMaxPlanWindow;
  return PlistValue(messenger.copyActions(static_cast<std::size_t>(location), static_cast<std::size_t>(length)));
}

std::optional<PlistValue> QarvMessengerPort::changeActions(QarvUtilMessenging& messenger,
                                                           const MessageRequest& request) {
  if (request.payload && request.payload->isDict()) messenger.changeActionUsingDictionary(request.payload->dict());
  return std::nullopt;
}

// {"result", "ignore", "uuid" (optional)}: an answer naming another alert than the current one is
// dropped, so a late answer never reaches the alert raised after it.
std::optional<PlistValue> QarvMessengerPort::answerAlert(QarvUtilMessenging& messenger,
                                                         const MessageRequest& request) {
  if (!request.payload || !request.payload->isDict()) return std::nullopt;
  const PlistValue* result = request.payload->find("result");
  if (!result || !result->isInteger()) return std::nullopt;
  const std::int64_t value = result->integer();
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  const bool ignore = request.payload->get("ignore", false).boolOr(false);
  std::optional<std::string> uuid;
  if (const PlistValue* named = request.payload->find("uuid"); named && named->isString()) uuid = named->string();
  messenger.alerts().answerFromInterface(static_cast<QarvAlertResult>(value), ignore, uuid);
  return std::nullopt;
}
