#pragma once
// Request 4205: a user checks their own mail settings. {"action": "start", "send": bool} starts a
// check (connect and authenticate; with "send" also a short test message to the recipients) on a
// worker thread, since a server may take the whole time-out to answer, and replies {"pending":
// true}; {"action": "result"} replies {"pending": true} while it runs, then once {"code": N,
// "meaning": text}, and {"idle": true} when no check was started. One check per user at a time;
// only the sender's own settings are ever used.
//
// Owns the check threads and their results. Handlers run on the main thread; the threads only
// touch their own copies and the results under the mutex. Destruction waits for running checks.

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "PeerCredentials.h"
#include "PlistValue.h"
#include "QarvDaemonManager.h"

class QarvDaemonMailManager : public QarvDaemonManager {
 public:
  ~QarvDaemonMailManager() override;

 private:
  friend class QarvDaemonManager;
  QarvDaemonMailManager() = default;
  bool initManager() override;

  std::optional<PlistValue> handle(const std::optional<PlistValue>& argument, const PeerCredentials& sender);
  PlistDict start(uid_t uid, bool send);
  PlistDict result(uid_t uid);

  struct Check {
    std::thread thread;
    std::optional<int> code;
  };
  std::string stateFolder_;
  std::mutex mutex_;
  std::map<uid_t, Check> checks_;
};
