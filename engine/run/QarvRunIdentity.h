#pragma once
// Whose identity a run takes. An engine started as root takes the script's user unless the script
// runs as root; a script that names root without running as root, or names uid -2, runs as
// "nobody". An engine started as any other user keeps its identity.
//
// Threads: any. accountFor() throws std::runtime_error when the chosen uid has no account.

#include <sys/types.h>

#include <optional>

#include "UserAccount.h"

class QarvScript;

class QarvRunIdentity {
 public:
  // The account to switch to; empty when the engine keeps its own identity.
  static std::optional<UserAccount> accountFor(const QarvScript& script, uid_t effectiveUid);
};
