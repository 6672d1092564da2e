#pragma once
// A user as messages name one: "name (uid N)", or "uid N" when the uid has no account.
// Threads: any. Never throws.

#include <sys/types.h>

#include <string>

class UserDescription {
 public:
  static std::string of(uid_t uid);
};
