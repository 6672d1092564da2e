#pragma once
// An SSH known-hosts file as ssh reads it: one key per line, "[marker] hosts type base64 [comment]".
// The hosts field is a comma-separated list of names, "[name]:port" for a port other than 22, patterns
// with "*" and "?", negations ("!name"), or one hashed name ("|1|salt|hash", HMAC-SHA1 of the name under
// the salt). "@revoked" marks a key that must never be trusted; "@cert-authority" lines sign host
// certificates, which this client does not use, so they are passed over, as are lines it cannot read.
// Plain value; any thread. load() throws std::system_error when an existing file cannot be read.

#include <cstdint>
#include <string>
#include <vector>

#include "QarvSSHHostKey.h"

class QarvKnownHostsFile {
 public:
  struct Entry {
    bool revoked = false;
    std::string hosts;  // the hosts field as written
    QarvSSHHostKey key;
  };

  // A missing file is an empty one.
  static QarvKnownHostsFile load(const std::string& path);
  static QarvKnownHostsFile parse(const std::string& text);

  // The name a host is recorded under: "host" on port 22 (or 0, the default), else "[host]:port".
  static std::string hostName(const std::string& host, std::uint16_t port);
  // The line that records `key` for the host.
  static std::string entryLine(const std::string& host, std::uint16_t port, const QarvSSHHostKey& key);

  // The entries whose hosts field names this host, in file order.
  std::vector<Entry> entriesFor(const std::string& host, std::uint16_t port) const;

 private:
  std::vector<Entry> entries_;
};
