#include "UserAccount.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace {

using PasswdLookup = std::function<int(passwd*, char*, size_t, passwd**)>;

std::vector<gid_t> groupsOf(const char* name, gid_t primary) {
  int count = 32;
  std::vector<gid_t> groups;
  for (;;) {
    groups.resize(static_cast<size_t>(count));
    int asked = count;
    if (getgrouplist(name, primary, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
    // count now holds the number needed; guard against a database that keeps growing.
    if (count <= asked) count = asked * 2;
  }
}

std::optional<UserAccount> lookUp(const PasswdLookup& lookup, const std::string& what) {
  std::vector<char> buffer(1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // Some databases answer "not found" with an error code rather than an empty result.
    if (rc == ENOENT || rc == ESRCH) return std::nullopt;
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot read the password database for " + what);
    break;
  }
  if (!found) return std::nullopt;
  UserAccount account;
  account.uid = entry.pw_uid;
  account.gid = entry.pw_gid;
  account.name = entry.pw_name;
  account.home = entry.pw_dir ? entry.pw_dir : "";
  account.shell = entry.pw_shell ? entry.pw_shell : "";
  account.groups = groupsOf(entry.pw_name, entry.pw_gid);
  return account;
}

}  // namespace

std::optional<UserAccount> UserAccount::findByUid(uid_t uid) {
  return lookUp([uid](passwd* p, char* b, size_t n, passwd** r) { return getpwuid_r(uid, p, b, n, r); },
                "uid " + std::to_string(uid));
}

std::optional<UserAccount> UserAccount::findByName(const std::string& name) {
  return lookUp([&name](passwd* p, char* b, size_t n, passwd** r) { return getpwnam_r(name.c_str(), p, b, n, r); },
                "user " + name);
}

UserAccount UserAccount::byUid(uid_t uid) {
  auto account = findByUid(uid);
  if (!account) throw std::runtime_error("no user with uid " + std::to_string(uid) + " in the password database");
  return *account;
}
