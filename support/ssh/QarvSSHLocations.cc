#include "QarvSSHLocations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "Paths.h"
#include "UserAccount.h"

std::string QarvSSHLocations::homeFolder() {
  const char* home = std::getenv("HOME");
  struct stat st {};
  if (home && home[0] == '/' && stat(home, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return home;
  auto account = UserAccount::findByUid(geteuid());
  if (!account || account->home.empty())
    throw std::runtime_error("no home folder for uid " + std::to_string(geteuid()));
  return account->home;
}

std::string QarvSSHLocations::userKnownHostsFile() { return homeFolder() + "/.ssh/known_hosts"; }

std::string QarvSSHLocations::productKnownHostsFile() {
  // The user-mode paths follow $HOME; when that is someone else's home, use the account's state folder.
  const char* home = std::getenv("HOME");
  const char* root = std::getenv("STOVANE_ROOT");
  if ((root && root[0] == '/') || (home && homeFolder() == home))
    return Paths(Paths::Mode::User).stateFolder() + "/known_hosts";
  return homeFolder() + "/.local/state/stovane/known_hosts";
}

std::vector<std::string> QarvSSHLocations::defaultIdentityFiles() {
  std::vector<std::string> found;
  for (const char* name : {"id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk", "id_dsa"}) {
    const std::string path = homeFolder() + "/.ssh/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(path);
  }
  return found;
}
