#pragma once
// Asks an SSH server for its host keys with ssh-keyscan (started from an argument list, no shell) and
// records keys a user has accepted in this system's known-hosts file.
// Stateless; the calling thread. Throws std::runtime_error with a message for people when the server
// cannot be asked or answers with no key, std::system_error when the file cannot be written.

#include <cstdint>
#include <string>
#include <vector>

#include "QarvSSHHostKey.h"

class QarvSSHKeyScan {
 public:
  // The program asked; STOVANE_SSH_KEYSCAN names another one (tests), else the system's.
  static std::string program();
  static std::vector<QarvSSHHostKey> scan(const std::string& host, std::uint16_t port, int timeoutSeconds = 10);
  // Replaces the keys the file records under the host's plain name (see QarvKnownHostsFile::hostName)
  // with `keys`, leaving every other line as it was; the file and its folder are made private.
  static void record(const std::string& path, const std::string& host, std::uint16_t port,
                     const std::vector<QarvSSHHostKey>& keys);
};
