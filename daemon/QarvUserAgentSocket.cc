/*
 * fromRequest only picks a non-empty string out of the request dictionary; usableBy then checks
 * that path without following a final link and logs each refusal with the run's user id.
 */
#include "QarvUserAgentSocket.h"

#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "SystemLog.h"

std::optional<std::string> QarvUserAgentSocket::fromRequest(const std::optional<PlistValue>& argument) {
  if (!argument || !argument->isDict()) return std::nullopt;
  const PlistValue* path = argument->find(kKey);
  if (!path || !path->isString() || path->string().empty()) return std::nullopt;
  return path->string();
}

std::optional<std::string> QarvUserAgentSocket::usableBy(const std::string& path, uid_t owner) {
  auto refuse = [&](const std::string& why) -> std::optional<std::string> {
    SystemLog::write("the ssh-agent socket given for a run of uid " + std::to_string(owner) + " is not used: " + why);
    return std::nullopt;
  };
  // A socket address holds at most sun_path's bytes; anything longer cannot be the agent's.
  if (path.front() != '/' || path.find('\0') != std::string::npos || path.size() >= sizeof(sockaddr_un::sun_path))
    return refuse("not an absolute socket path");
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return refuse(path + ": " + std::strerror(errno));
  if (!S_ISSOCK(st.st_mode)) return refuse(path + " is not a socket");
  if (st.st_uid != owner) return refuse(path + " belongs to uid " + std::to_string(st.st_uid));
  return path;
}
