/*
 * Reads a peer's identity from the kernel with SO_PEERCRED, turning failure into
 * std::system_error, or reports this process's pid and effective uid and gid.
 */
#include "PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

PeerCredentials PeerCredentials::ofSocket(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    throw std::system_error(errno, std::generic_category(), "getsockopt(SO_PEERCRED)");
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

PeerCredentials PeerCredentials::ofThisProcess() { return PeerCredentials{getpid(), geteuid(), getegid()}; }
