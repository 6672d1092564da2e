/*
 * Decides whether a self-started run waits, testing the no-wait cases in order and otherwise
 * building a message that names the owner and who is active at the seat.
 */
#include "QarvScheduledRunWait.h"

#include <unistd.h>

#include "QarvScript.h"
#include "UserDescription.h"

std::optional<std::string> QarvScheduledRunWait::reason(const QarvScript& script, uid_t owner, uid_t daemonUid,
                                                        const ConsoleUser& console) {
  const QarvSchedulingOptions* options = script.schedulingOptions();
  if (options && options->scheduleWhenUserIsNotLoggedIn) return std::nullopt;
  // These cases are checked before the session is read, so they never consult current().
  if (owner == 0 || owner == daemonUid || !console.hasSeat()) return std::nullopt;
  const std::optional<ConsoleUser::Session> active = console.current();
  if (active && active->uid == owner) return std::nullopt;
  return "waits until " + UserDescription::of(owner) + " is the active user at the computer's screen, where " +
         (active ? UserDescription::of(active->uid) + " is now" : std::string("no one is logged in now")) +
         ", as it may not run while its user is logged out";
}

std::optional<std::string> QarvScheduledRunWait::reasonUnder(Paths::Mode daemonMode, const QarvScript& script) {
  // The system daemon is taken as uid 0; otherwise the daemon is the caller's own uid.
  return reason(script, script.fileOwnerUid(), daemonMode == Paths::Mode::System ? 0 : getuid());
}
