#pragma once
// Whether a run that starts by itself (at its scheduled date, or when its volume arrives) may start
// now, judged by who is at the computer. Such a run waits while its owner is not the active user at
// the computer's seat, unless:
//   - the script may run while its user is logged out (scheduleWhenUserIsNotLoggedIn);
//   - the owner is root, or the user the daemon runs as (a user's own daemon lives only while
//     that user is logged in, at the seat or not);
//   - the computer has no seat (a server without a display: its users never log in at it).
// The daemon asks before each such run; the command line asks to tell the user why a script waits.
//
// Threads: any. Never throws.

#include <sys/types.h>

#include <optional>
#include <string>

#include "ConsoleUser.h"
#include "Paths.h"

class QarvScript;

class QarvScheduledRunWait {
 public:
  // Why the run of `script`, whose file belongs to `owner`, waits; empty when it may start now.
  static std::optional<std::string> reason(const QarvScript& script, uid_t owner, uid_t daemonUid,
                                           const ConsoleUser& console = ConsoleUser());
  // The same for a script loaded from its file, run by the daemon of `daemonMode` (root's for a
  // system install, the caller's own otherwise).
  static std::optional<std::string> reasonUnder(Paths::Mode daemonMode, const QarvScript& script);
};
