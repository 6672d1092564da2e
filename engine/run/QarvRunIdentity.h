#pragma once
// Whose identity a run takes. An engine started as root keeps root only when the script runs as
// root and its file is root's (root wrote it, or it is the copy the daemon checked): a user who
// owns the file could have written "run as root" into it after the daemon looked. Such a file runs
// as its owner. Otherwise the run takes the script's user; a script that names root without
// running as root, or names uid -2, runs as "nobody". An engine started as any other user keeps
// its identity.
//
// Threads: any. accountFor() throws std::runtime_error when the chosen uid has no account.

#include <sys/types.h>

#include <optional>

#include "UserAccount.h"

class QarvScript;

class QarvRunIdentity {
 public:
  // The account to switch to; empty when the engine keeps its own identity. `fileOwner`: the owner
  // of the file the script was read from.
  static std::optional<UserAccount> accountFor(const QarvScript& script, uid_t effectiveUid, uid_t fileOwner);
  // The account of a script's user `uid` (not root): "nobody"'s for the uid of an unknown user.
  static UserAccount accountOfScriptUser(uid_t uid);
};
