#pragma once
// Takes the identity of another user for the whole process, for good: supplementary groups, then
// real/effective/saved gid, then real/effective/saved uid, and checks the result.
//
// Threads: glibc applies the id changes to every thread of the process; call it before starting
// threads that must keep another identity (none should). Throws std::system_error naming the step
// that failed or the id that did not take; a process that gets the exception must not go on with
// its work.

#include "UserAccount.h"

class PrivilegeDrop {
 public:
  // Switches to `target` (uid, gid and groups as the account gives them). A caller that is not
  // root can only "switch" to the identity it already has; anything else fails.
  static void switchTo(const UserAccount& target);

  // Throws unless real, effective and saved uid and gid are the target's, group 0 is held only when
  // the target has it, and (when `checkGroups`) the supplementary groups are exactly the target's.
  static void verify(const UserAccount& target, bool checkGroups);
};
