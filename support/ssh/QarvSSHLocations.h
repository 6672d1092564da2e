#pragma once
// Where SSH files are looked for on behalf of the current (effective) user: the user's own ~/.ssh, as
// ssh uses it, and this system's per-user known-hosts file in the user's state folder (under
// STOVANE_ROOT in tests and demos).
// The home folder is $HOME when it is an absolute folder this user owns, else the account's home:
// an engine started by the system daemon inherits root's $HOME but runs as the script's user.
// Stateless; any thread. Throws std::runtime_error when the user has no home folder.

#include <string>
#include <vector>

class QarvSSHLocations {
 public:
  static std::string homeFolder();
  static std::string userKnownHostsFile();
  static std::string productKnownHostsFile();
  // The private keys ssh tries by default, in ssh's order, that exist in ~/.ssh.
  static std::vector<std::string> defaultIdentityFiles();
};
