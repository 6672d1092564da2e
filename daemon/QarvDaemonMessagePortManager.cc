/*
 * Serves the daemon's message port and routes each request to the handler a manager registered for
 * its number. initManager creates the port server, then binds every catalogue number in two ranges
 * to its sender rule and to dispatch. Handlers live in handlers_, so setObserver can add or
 * replace them later without touching the port. Engine pids in enginePids_ are consulted by the
 * engine rules at request time, so trust follows trustEngineProcess and forgetEngineProcess calls
 * made after start-up.
 */
#include "QarvDaemonMessagePortManager.h"

#include <string>
#include <utility>

#include "MessagePortError.h"
#include "QarvDaemonEnvironment.h"
#include "QarvDaemonExceptionReport.h"
#include "QarvDaemonMessageRules.h"
#include "SystemLog.h"

bool QarvDaemonMessagePortManager::initManager() {
  auto& environment = QarvDaemonEnvironment::current();
  const Paths& paths = environment.paths();
  // In system mode every user's tools talk to the root daemon; the sender rules decide who may
  // ask what. In user mode the port is the user's alone.
  const mode_t socketMode = paths.mode() == Paths::Mode::System ? 0666 : 0600;
  try {
    port_ = std::make_unique<MessagePortServer>(environment.runLoop(), paths.runtimeFolder(), kQarvDaemonPortName,
                                                socketMode);
  } catch (const MessagePortError& e) {
    // A name already in use is rethrown to the caller; other failures are logged and return false,
    // so the registry records nothing and a later request tries again.
    if (e.reason() == MessagePortError::Reason::NameInUse) throw;
    SystemLog::write(std::string("Cannot create message port ") + e.what());
    return false;
  } catch (const std::exception& e) {
    SystemLog::write(std::string("Cannot create message port ") + e.what());
    return false;
  }
  port_->setLog([](const std::string& line) { SystemLog::write(line); });

  // Captures this, so the rule reads enginePids_ at each request, not at registration time.
  auto isEngine = [this](pid_t pid) { return enginePids_.count(pid) > 0; };
  using Range = std::pair<std::int32_t, std::int32_t>;
  // Each number in both ranges with a scope gets the same dispatch handler; numbers without a
  // scope get no port handler and fall to the unknown handler.
  for (auto [first, last] : {Range{kQarvMsgPreferences, kQarvMsgIsTcxEnabled},
                             Range{kQarvFirstAddedMessage, kQarvLastAddedMessage}}) {
    for (std::int32_t id = first; id <= last; ++id) {
      auto scope = QarvDaemonMessageRules::scopeOf(id);
      if (!scope) continue;
      port_->setHandler(id, QarvDaemonMessageRules::ruleFor(*scope, isEngine),
                        [this](const MessageRequest& request) { return dispatch(request); });
    }
  }
  port_->setUnknownHandler([](const MessageRequest& request) -> std::optional<PlistValue> {
    SystemLog::write("processMessageWithIdentifier:(int)identifier andData:(NSData *)data - Unknown message:" +
                     std::to_string(request.messageId) + "\n");
    return std::nullopt;
  });

  setObserver(kQarvMsgPing, [](const std::optional<PlistValue>&, const PeerCredentials&) {
    return std::optional<PlistValue>("pong");
  });
  return true;
}

void QarvDaemonMessagePortManager::setObserver(std::int32_t messageId, Handler handler) {
  if (!QarvDaemonMessageRules::scopeOf(messageId)) {
    SystemLog::write("message " + std::to_string(messageId) + " is not in the catalogue: handler not registered");
    return;
  }
  handlers_[messageId] = std::move(handler);
}

std::optional<PlistValue> QarvDaemonMessagePortManager::dispatch(const MessageRequest& request) {
  auto found = handlers_.find(request.messageId);
  if (found == handlers_.end()) {
    SystemLog::write("processMessageWithIdentifier:(int)identifier andData:(NSData *)data - Unknown message:" +
                     std::to_string(request.messageId) + "\n");
    return std::nullopt;
  }
  // An unreadable payload is logged but the handler still runs.
  if (request.payloadUnreadable)
    SystemLog::write("Unable to get userInfo for message id : " + std::to_string(request.messageId));
  try {
    return found->second(request.payload, request.sender);
  } catch (const std::exception& e) {
    QarvDaemonExceptionReport::log(e);
    return std::nullopt;
  }
}

void QarvDaemonMessagePortManager::closePort() { port_.reset(); }
