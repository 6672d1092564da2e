#include "UserDescription.h"

#include "UserAccount.h"

std::string UserDescription::of(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  try {
    if (std::optional<UserAccount> account = UserAccount::findByUid(uid)) return account->name + " (" + number + ")";
  } catch (const std::exception&) {
    // The uid alone names the user.
  }
  return number;
}
