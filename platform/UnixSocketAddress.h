#pragma once
// The address of a named socket file: `name` inside `folder`.
// A plain value; throws std::invalid_argument when the name could reach outside the folder
// (empty, ".", "..", or holding "/" or NUL) or the path does not fit a socket address.

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

class UnixSocketAddress {
 public:
  UnixSocketAddress(const std::string& folder, const std::string& name);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  sockaddr_un address_{};
};
