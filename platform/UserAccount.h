#pragma once
// One account of the password database: ids, name, home folder, shell and the groups it belongs to.
// Plain value; the lookups use the reentrant calls and may be made from any thread.
// Lookups throw std::system_error when the database itself cannot be read; an unknown user is
// an empty optional (find*) or std::runtime_error (byUid).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct UserAccount {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::string name;
  std::string home;
  std::string shell;
  // Every group the user is in according to the group database, the primary group included.
  std::vector<gid_t> groups;

  static std::optional<UserAccount> findByUid(uid_t uid);
  static std::optional<UserAccount> findByName(const std::string& name);
  static UserAccount byUid(uid_t uid);
};
