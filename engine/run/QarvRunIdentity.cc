/*
 * Picks the account from the engine's effective uid, the script's run-as-root flag and uid, and
 * the owner of the script file. Lookups that find no account throw instead of returning empty, so
 * a non-empty result always names an existing account.
 */
#include "QarvRunIdentity.h"

#include <stdexcept>
#include <string>

#include "QarvScript.h"
#include "SystemLog.h"

namespace {

// The uid older scripts store when they know no user.
constexpr uid_t kUnknownUid = static_cast<uid_t>(-2);

UserAccount nobody() {
  std::optional<UserAccount> account = UserAccount::findByName("nobody");
  if (!account) throw std::runtime_error("the system has no \"nobody\" account");
  return *account;
}

// Never returns empty: a missing account throws.
std::optional<UserAccount> accountOf(uid_t uid) {
  std::optional<UserAccount> account = UserAccount::findByUid(uid);
  if (!account) throw std::runtime_error("the script's user (uid " + std::to_string(uid) + ") has no account");
  return account;
}

}  // namespace

std::optional<UserAccount> QarvRunIdentity::accountFor(const QarvScript& script, uid_t effectiveUid, uid_t fileOwner) {
  // A non-root engine keeps its identity whatever the script asks.
  if (effectiveUid != 0) return std::nullopt;
  if (script.runAsRoot()) {
    // Root keeps root only when the file's owner is root.
    if (fileOwner == 0) return std::nullopt;
    SystemLog::write(script.scriptFilePath() +
                     " asks to run as root, but root did not decide it: the file belongs to uid " +
                     std::to_string(fileOwner) + ", so the run takes that user's identity");
    return accountOf(fileOwner);
  }
  uid_t uid = script.uid();
  // For example, uid 0 without run-as-root is logged and becomes -2, which then resolves to
  // "nobody".
  if (uid == 0) {
    SystemLog::write("Cannot find script UID info");
    uid = kUnknownUid;
  }
  return accountOfScriptUser(uid);
}

UserAccount QarvRunIdentity::accountOfScriptUser(uid_t uid) {
  // The uid -2 bypasses the uid lookup entirely.
  if (uid == kUnknownUid) return nobody();
  return *accountOf(uid);
}
