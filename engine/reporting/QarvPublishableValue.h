#pragma once
// Makes a property-list value fit to leave the engine on its port: what the interface and the
// agent are shown must never carry a secret, and must always encode.
//
// - "credentials" entries and every entry whose key names a password are left out;
// - a password inside a URL ("scheme://user:secret@host/...") is cut out, the user kept;
// - strings and keys that are not valid UTF-8 or hold control bytes other than tab, line feed
//   and carriage return (raw file names can) get those bytes written as "\xNN".
//
// Stateless; any thread. Never throws beyond std::bad_alloc.

#include <string>

#include "PlistValue.h"

class QarvPublishableValue {
 public:
  static PlistValue make(const PlistValue& value);
  static PlistDict make(const PlistDict& dict);
  // A dictionary whose every entry encodes on its own: entries that still cannot are left out,
  // so one bad value never empties the whole dictionary.
  static PlistDict makeEncodable(const PlistDict& dict);

  static bool isSecretKey(const std::string& key);
  static std::string withoutURLPassword(const std::string& text);
  static std::string printable(const std::string& text);
};
