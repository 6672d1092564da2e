#pragma once
// The restore servers the daemon started: one StovaneEngine -r 1 per user, as that user (as root
// only for root; the system-wide daemon starts it as root with "--restore-user UID", and the server
// becomes that user itself once its mount helper runs), serving its port in the user's own folder
// "<runtime>/restore-<uid>" (owned by the user, 0700), so that no other user can reach it. A second
// request of the same user while its server runs names the same server; a server that ended is
// forgotten and its socket removed.
//
// Owns the server children. Main thread only (the message handler and the child-exit sources run
// there). serverFor() throws std::runtime_error / std::system_error naming what failed (unknown
// user, a folder that is not a private folder, a server that cannot start); the caller logs it.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PlistValue.h"
#include "RunLoop.h"

class QarvDaemonRestoreServers {
 public:
  // The reply to message 4122 for user `uid`: {"socket", "portName", "uid"}; starts the user's
  // server with `environment` when none runs.
  PlistDict serverFor(uid_t uid, const std::vector<std::string>& environment);

  bool running(uid_t uid) const { return servers_.contains(uid); }
  // The user served by the running server with this pid, or nothing when no server has it.
  std::optional<uid_t> userServedBy(pid_t pid) const;

 private:
  // Makes (or takes over) the user's folder and gives it to the user, private.
  std::string prepareFolder(uid_t uid, gid_t gid) const;
  void serverEnded(uid_t uid, const RunLoop::ChildExit& exit);

  struct Server {
    ChildProcess process;
    std::string socket;
  };
  std::map<uid_t, Server> servers_;
};
