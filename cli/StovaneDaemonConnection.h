#pragma once
// The command line's link to the daemon: the system daemon when its socket exists (or STOVANE_MODE
// says so), else the user's own, which connect() starts in the background when none answers. Also
// reads and changes the caller's own preferences entry, which is all the daemon shows or takes
// from a user other than root.
//
// Owns the daemon client. The command line's thread. Requests throw MessagePortError when the
// daemon stops answering; connect() never throws.

#include <sys/types.h>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "Paths.h"
#include "PlistValue.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvRegisteredScriptList.h"

class StovaneDaemonConnection {
 public:
  StovaneDaemonConnection();

  // True once a daemon answers; in user mode the user's own daemon is started when none does.
  // On false the reason is written to `err`.
  bool connect(std::ostream& err);

  QarvDaemonCommunicationManager& daemon() { return daemon_; }
  const Paths& paths() const { return paths_; }

  // The caller's own preferences (an empty dictionary when there are none yet).
  PlistDict ownPreferences();
  // Stores `entry` as the caller's own preferences.
  void saveOwnPreferences(const PlistDict& entry);
  // The caller's registered scripts, as the daemon counts them.
  std::vector<QarvRegisteredScriptList::Entry> registeredScripts();
  // The absolute path of a script named on the command line: an existing file, else the one
  // registered script with that name. Nothing, with the reason written to `err`, otherwise.
  std::optional<std::string> scriptPath(const std::string& nameOrFile, std::ostream& err);

  // This process's environment ("NAME=value"), for the programs it starts.
  static std::vector<std::string> currentEnvironment();

  // How long a daemon started for the user gets to say that it serves requests.
  static constexpr std::chrono::seconds kStartPatience{10};

  static constexpr const char* kRegisteredScriptPathsKey = "registeredScriptPaths";
  static constexpr const char* kLastResultsKey = "lastResults";

 private:
  PlistDict visiblePreferences();
  // Waits at most kStartPatience for a started daemon's word (or its end) on `fd`.
  static void waitForWord(int fd);

  Paths paths_;
  QarvDaemonCommunicationManager daemon_;
  uid_t uid_;
};
