#include "QarvSSHHostKeyCheck.h"

#include <algorithm>

#include "QarvSSHLocations.h"

QarvSSHHostKeyCheck::QarvSSHHostKeyCheck(const std::string& host, std::uint16_t port,
                                         const std::vector<std::string>& files)
    : host_(host), port_(port) {
  for (const std::string& path : files) {
    std::vector<QarvKnownHostsFile::Entry> found = QarvKnownHostsFile::load(path).entriesFor(host, port);
    entries_.insert(entries_.end(), found.begin(), found.end());
  }
}

QarvSSHHostKeyCheck QarvSSHHostKeyCheck::forCurrentUser(const std::string& host, std::uint16_t port) {
  return QarvSSHHostKeyCheck(host, port,
                             {QarvSSHLocations::userKnownHostsFile(), QarvSSHLocations::productKnownHostsFile()});
}

QarvSSHHostKeyCheck::Verdict QarvSSHHostKeyCheck::verdict(const QarvSSHHostKey& shown) const {
  auto same = [&](bool revoked) {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const auto& entry) { return entry.revoked == revoked && entry.key == shown; });
  };
  if (same(true)) return Verdict::Revoked;
  if (same(false)) return Verdict::Trusted;
  const bool known = std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry.revoked; });
  return known ? Verdict::Changed : Verdict::Unknown;
}

std::string QarvSSHHostKeyCheck::recordedLines() const {
  std::string lines;
  for (const auto& entry : entries_)
    if (!entry.revoked) lines += QarvKnownHostsFile::entryLine(host_, port_, entry.key) + "\n";
  return lines;
}

std::string QarvSSHHostKeyCheck::describe(Verdict verdict, const QarvSSHHostKey& shown) const {
  const std::string server = QarvKnownHostsFile::hostName(host_, port_);
  const std::string key = shown.type() + " key " + shown.fingerprint();
  std::string portPart = port_ == 0 || port_ == 22 ? "" : ":" + std::to_string(port_);
  const std::string trust = "; if it is right, run: stovane trust-host sftp://" + host_ + portPart;
  switch (verdict) {
    case Verdict::Trusted: return "the host key of " + server + " is trusted (" + key + ")";
    case Verdict::Unknown: return "the host key of " + server + " is unknown (" + key + ")" + trust;
    case Verdict::Changed:
      return "the host key of " + server + " has CHANGED (" + key +
             "); someone may be listening in, or the server was reinstalled" + trust;
    case Verdict::Revoked: return "the host key of " + server + " is revoked (" + key + ")";
  }
  return {};
}
