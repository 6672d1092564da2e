#pragma once
// The identity of the process at the other end of a local socket, as the kernel reports it.
// A plain value; callable from any thread. ofSocket() throws std::system_error when the kernel refuses.

#include <sys/types.h>

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);

  // SO_PEERCRED of a connected stream socket: the peer as it was when it connected (or listened).
  static PeerCredentials ofSocket(int fd);
  // This process's pid and effective ids.
  static PeerCredentials ofThisProcess();
};
