#pragma once
// The ssh-agent socket a user's run request carries (SSH_AUTH_SOCK of the `stovane run` that asked),
// handed to that run's engine only when it is a socket owned by the script's user. The last component is
// examined with lstat, so a symbolic link, whoever planted it, is refused rather than followed; so is a
// socket of another user (root asking to run a user's script brings root's agent, which is not the
// script user's to use).
// Stateless; main thread; never throws.

#include <sys/types.h>

#include <optional>
#include <string>

#include "PlistValue.h"

class QarvUserAgentSocket {
 public:
  // Key of the socket's path in a launch request's dictionary.
  static constexpr const char* kKey = "SSHAuthSock";

  // The socket path of a launch request (a dictionary with kKey), or nothing.
  static std::optional<std::string> fromRequest(const std::optional<PlistValue>& argument);
  // `path` when it names, right now, a socket owned by `owner`; otherwise nothing (the reason is logged).
  static std::optional<std::string> usableBy(const std::string& path, uid_t owner);
};
