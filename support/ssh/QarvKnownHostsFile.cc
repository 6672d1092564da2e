#include "QarvKnownHostsFile.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "QarvBase64.h"
#include "QarvDigest.h"

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string field;
  while (in >> field) out.push_back(field);
  return out;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ssh's host patterns: "*" any run of characters, "?" any one; everything else (brackets too) literal,
// letters compared without case.
bool wildcardMatches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip)
      if (wildcardMatches(pattern.substr(1), name.substr(skip))) return true;
    return false;
  }
  if (name.empty() || (pattern[0] != '?' && lower(pattern[0]) != lower(name[0]))) return false;
  return wildcardMatches(pattern.substr(1), name.substr(1));
}

bool hashedNameMatches(const std::string& field, const std::string& name) {
  // "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name))
  const std::vector<std::string> parts = split(field.substr(3), '|');
  if (parts.size() != 2) return false;
  const auto salt = QarvBase64::decode(parts[0]);
  const auto hash = QarvBase64::decode(parts[1]);
  return salt && hash && QarvDigest::hmacSha1(*salt, name) == *hash;
}

// Whether the hosts field names `name`: a hashed name matches exactly; otherwise any pattern may match
// and a matching negated pattern vetoes the line.
bool hostsFieldMatches(const std::string& hosts, const std::string& name) {
  if (hosts.rfind("|1|", 0) == 0) return hashedNameMatches(hosts, name);
  bool matched = false;
  for (const std::string& pattern : split(hosts, ',')) {
    const bool negated = !pattern.empty() && pattern[0] == '!';
    const std::string body = negated ? pattern.substr(1) : pattern;
    if (body.empty() || !wildcardMatches(body, name)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

}  // namespace

QarvKnownHostsFile QarvKnownHostsFile::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw std::system_error(errno, std::generic_category(), "cannot read the known-hosts file " + path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

QarvKnownHostsFile QarvKnownHostsFile::parse(const std::string& text) {
  QarvKnownHostsFile file;
  for (const std::string& line : split(text, '\n')) {
    std::vector<std::string> parts = fields(line);
    if (parts.empty() || parts[0][0] == '#') continue;
    bool revoked = false;
    if (parts[0][0] == '@') {
      if (parts[0] != "@revoked") continue;
      revoked = true;
      parts.erase(parts.begin());
    }
    if (parts.size() < 3) continue;
    if (auto key = QarvSSHHostKey::fromText(parts[1], parts[2]))
      file.entries_.push_back(Entry{revoked, parts[0], std::move(*key)});
  }
  return file;
}

std::string QarvKnownHostsFile::hostName(const std::string& host, std::uint16_t port) {
  if (port == 0 || port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

std::string QarvKnownHostsFile::entryLine(const std::string& host, std::uint16_t port, const QarvSSHHostKey& key) {
  return hostName(host, port) + " " + key.type() + " " + key.base64();
}

std::vector<QarvKnownHostsFile::Entry> QarvKnownHostsFile::entriesFor(const std::string& host,
                                                                     std::uint16_t port) const {
  const std::string name = hostName(host, port);
  std::vector<Entry> found;
  for (const Entry& entry : entries_)
    if (hostsFieldMatches(entry.hosts, name)) found.push_back(entry);
  return found;
}
