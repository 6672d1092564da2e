#pragma once
// The daemon's request channel: the port "Quarnel StovaneDaemon" in the runtime folder. Every
// number of the catalogue is routed with its sender rule (QarvDaemonMessageRules); managers
// register the handlers of their numbers with setObserver. A number without a handler, or outside
// the catalogue, is answered empty with one log line.
//
// Owns the port. Main thread only: handlers run there, one request at a time. A handler that
// throws is logged and its caller gets an empty reply; the daemon goes on.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "MessagePortServer.h"
#include "QarvDaemonManager.h"
#include "QarvDaemonMessage.h"

class QarvDaemonMessagePortManager : public QarvDaemonManager {
 public:
  // The argument is the request's object (nothing when the request had no data or unreadable
  // data); the reply is the object to send back, or nothing for an empty reply.
  using Handler =
      std::function<std::optional<PlistValue>(const std::optional<PlistValue>& argument, const PeerCredentials& sender)>;

  // A later registration for the same number replaces the earlier one. Numbers outside the
  // catalogue are refused (logged), since they would have no sender rule.
  void setObserver(std::int32_t messageId, Handler handler);

  // Engines started by this daemon may send the run messages while they live.
  void trustEngineProcess(pid_t pid) { enginePids_.insert(pid); }
  void forgetEngineProcess(pid_t pid) { enginePids_.erase(pid); }

  // Closes the port and removes its socket file; called when the daemon ends.
  void closePort();

 private:
  friend class QarvDaemonManager;
  QarvDaemonMessagePortManager() = default;
  bool initManager() override;

  std::optional<PlistValue> dispatch(const MessageRequest& request);

  std::unique_ptr<MessagePortServer> port_;
  std::map<std::int32_t, Handler> handlers_;
  std::set<pid_t> enginePids_;
};
