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

}  // namespace

std::optional<UserAccount> QarvRunIdentity::accountFor(const QarvScript& script, uid_t effectiveUid) {
  if (effectiveUid != 0 || script.runAsRoot()) return std::nullopt;
  uid_t uid = script.uid();
  if (uid == 0) {
    SystemLog::write("Cannot find script UID info");
    uid = kUnknownUid;
  }
  if (uid == kUnknownUid) return nobody();
  std::optional<UserAccount> account = UserAccount::findByUid(uid);
  if (!account) throw std::runtime_error("the script's user (uid " + std::to_string(uid) + ") has no account");
  return account;
}
