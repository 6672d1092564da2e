#pragma once
// An operating-system error underneath a QarvError: a domain (QarvErrorConstants.h), a code and
// an optional information dictionary. A plain value; any thread may make, copy and read one.

#include <cstdint>
#include <string>

#include "PlistValue.h"

class QarvOSError {
 public:
  QarvOSError(std::string domain, std::int64_t code, PlistDict userInfo = {});
  static QarvOSError errorWithDomain(std::string domain, std::int64_t code, PlistDict userInfo = {});

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const PlistDict& userInfo() const { return userInfo_; }

  // What the code means, followed by the domain and code, e.g.
  // "No such file or directory (POSIX error 2)". Codes without a known text show only the latter.
  std::string localizedDescription() const;

  // {"$class": "QarvOSError", "domain", "code", "userInfo" when not empty}.
  PlistValue toPlist() const;
  // Throws PlistError when the value is not such a dictionary.
  static QarvOSError fromPlist(const PlistValue& value);

  bool operator==(const QarvOSError&) const = default;

 private:
  std::string domain_;
  std::int64_t code_;
  PlistDict userInfo_;
};
