#include "QarvMessengerPort.h"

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

// A request the main controller answers: nothing happens while there is none.
template <class Call>
MessagePortServer::Handler toMainController(Call call) {
  return [call](const MessageRequest&) -> std::optional<PlistValue> {
    if (QarvMainController* controller = QarvMainController::sharedInstance()) call(*controller);
    return std::nullopt;
  };
}

}  // namespace

QarvMessengerPort::QarvMessengerPort(QarvUtilMessenging& messenger, std::unique_ptr<RunLoop> loop,
                                     std::unique_ptr<MessagePortServer> port, const std::string& notificationFolder)
    : messenger_(messenger), loop_(std::move(loop)), port_(std::move(port)) {
  bus_ = std::make_unique<NotificationCenter>(*loop_, notificationFolder);
  registerHandlers();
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

void QarvMessengerPort::registerHandlers() {
  // "Same user" is the identity the engine runs the script with.
  const PeerRule clients = PeerRule::rootOrSameUser();
  port_->setLog([](const std::string& line) { SystemLog::write("Engine port: " + line); });
  port_->setHandler(kQarvEngineRegister, clients, [this](const MessageRequest& r) { return registerClient(r); });
  port_->setHandler(kQarvEngineUpdate, clients, [this](const MessageRequest& r) { return update(r); });
  port_->setHandler(kQarvEnginePreviewActions, clients, [this](const MessageRequest& r) { return previewActions(r); });
  port_->setHandler(kQarvEngineChangeActions, clients, [this](const MessageRequest& r) { return changeActions(r); });
  port_->setHandler(kQarvEngineAlertAnswer, clients, [this](const MessageRequest& r) { return answerAlert(r); });
  port_->setHandler(kQarvEnginePause, clients, toMainController([](QarvMainController& c) { c.pause(); }));
  port_->setHandler(kQarvEngineResume, clients, toMainController([](QarvMainController& c) { c.resume(); }));
  port_->setHandler(kQarvEngineSkip, clients, toMainController([](QarvMainController& c) { c.skip(); }));
  port_->setHandler(kQarvEngineStop, clients, toMainController([](QarvMainController& c) { c.stop(); }));
  port_->setHandler(kQarvEngineStopNow, clients, toMainController([](QarvMainController& c) { c.stopNow(); }));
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
std::optional<PlistValue> QarvMessengerPort::registerClient(const MessageRequest& request) {
  if (!request.payload || !request.payload->isString()) return std::nullopt;
  if (!messenger_.registerClient(request.payload->string())) return std::nullopt;
  return PlistValue(messenger_.scriptURLString());
}

std::optional<PlistValue> QarvMessengerPort::update(const MessageRequest& request) {
  const std::string ident = request.payload ? request.payload->stringOr("") : "";
  return PlistValue(messenger_.copyUpdateDictionaryForIdent(ident));
}

std::optional<PlistValue> QarvMessengerPort::previewActions(const MessageRequest& request) {
  const std::int32_t location = integerIn(request.payload, "location");
  std::int32_t length = integerIn(request.payload, "length");
  if (location < 0 || length < 0) return PlistValue(PlistArray{});
  if (length == 0 || length > kMaxPlanWindow) length = kMaxPlanWindow;
  return PlistValue(messenger_.copyActions(static_cast<std::size_t>(location), static_cast<std::size_t>(length)));
}

std::optional<PlistValue> QarvMessengerPort::changeActions(const MessageRequest& request) {
  if (request.payload && request.payload->isDict()) messenger_.changeActionUsingDictionary(request.payload->dict());
  return std::nullopt;
}

// {"result", "ignore", "uuid" (optional)}: an answer naming another alert than the current one is
// dropped, so a late answer never reaches the alert raised after it.
std::optional<PlistValue> QarvMessengerPort::answerAlert(const MessageRequest& request) {
  if (!request.payload || !request.payload->isDict()) return std::nullopt;
  const PlistValue* result = request.payload->find("result");
  if (!result || !result->isInteger()) return std::nullopt;
  const std::int64_t value = result->integer();
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  const bool ignore = request.payload->get("ignore", false).boolOr(false);
  std::optional<std::string> uuid;
  if (const PlistValue* named = request.payload->find("uuid"); named && named->isString()) uuid = named->string();
  messenger_.alerts().answerFromInterface(static_cast<QarvAlertResult>(value), ignore, uuid);
  return std::nullopt;
}
