#pragma once
// The passwords of scripts' servers, sealed and opened by the daemon so that a script file never
// holds one in clear text (UxSecretVault::forScripts; the key stays in the daemon's private state
// folder).
//   4210 clear text -> sealed form: any user; sealed for the sender's own uid (kernel credentials),
//        so it opens only for runs of scripts that user owns.
//   4211 {"ScriptPath", "Sealed"} -> clear text: only for the process that logs in with it: the
//        engine of the run in progress (opened for the owner of the run's script file) or a restore
//        server this daemon started (for the script file's owner, when the server is that user's or
//        root's). Anybody else, or a secret of another user, gets an empty reply.
// Neither the clear text nor the sealed form is ever logged.
//
// Owns nothing but the state folder's path. Main thread only (message handlers). Nothing throws
// out of a handler: failures are logged and answered empty.

#include <sys/types.h>

#include <optional>
#include <string>

#include "PeerCredentials.h"
#include "PlistValue.h"
#include "QarvDaemonManager.h"

class QarvDaemonScriptSecrets : public QarvDaemonManager {
 public:
  // For a script written before passwords were sealed: its clear-text passwords, each with its
  // sealed form for `owner`, as StovaneSchedulerHelper takes them on its standard input when it
  // saves the script as that user (a binary property list {"seals": [{"clear", "sealed"}]}). Empty
  // when the script has nothing to seal or cannot be read (logged). Any thread.
  static std::string sealsForClearPasswords(const std::string& scriptPath, uid_t owner);

 private:
  friend class QarvDaemonManager;
  QarvDaemonScriptSecrets() = default;
  bool initManager() override;

  std::optional<PlistValue> seal(const std::optional<PlistValue>& argument, const PeerCredentials& sender) const;
  std::optional<PlistValue> open(const std::optional<PlistValue>& argument, const PeerCredentials& sender) const;
  // The user whose secrets `sender` may have opened for the script at `scriptPath`, or nothing.
  static std::optional<uid_t> ownerFor(const PeerCredentials& sender, const std::string& scriptPath);

  std::string stateFolder_;
};
