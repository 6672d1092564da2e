#pragma once
// Decides whether the key a server shows is the one recorded for it, in the user's own known-hosts
// file (as ssh keeps it) and in this system's known-hosts file (where "stovane trust-host" records keys).
// A key recorded for the host in either file is trusted unless some file revokes it; a host with
// recorded keys that shows another key has changed its key; a host recorded nowhere is unknown.
// Plain value, built once per server; any thread. The constructor throws std::system_error when a
// file exists but cannot be read.

#include <cstdint>
#include <string>
#include <vector>

#include "QarvKnownHostsFile.h"

class QarvSSHHostKeyCheck {
 public:
  enum class Verdict { Trusted, Unknown, Changed, Revoked };

  QarvSSHHostKeyCheck(const std::string& host, std::uint16_t port, const std::vector<std::string>& files);
  // The check for the current user's two files (QarvSSHLocations).
  static QarvSSHHostKeyCheck forCurrentUser(const std::string& host, std::uint16_t port);

  Verdict verdict(const QarvSSHHostKey& shown) const;
  // The keys recorded for the host (revoked ones left out), as known-hosts lines naming it plainly,
  // so that a client can ask the server for a key of a type we know.
  std::string recordedLines() const;
  // One line for people: what was wrong with the key, its fingerprint and how to trust it.
  std::string describe(Verdict verdict, const QarvSSHHostKey& shown) const;

 private:
  std::string host_;
  std::uint16_t port_;
  std::vector<QarvKnownHostsFile::Entry> entries_;
};
