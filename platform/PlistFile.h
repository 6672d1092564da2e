#pragma once
// Property-list files: read (XML or binary) and written atomically with mode 0600 by default.
// Throws PlistError with the path on unreadable, malformed or oversized files.

#include <string>
#include <sys/types.h>

#include "PlistCodec.h"

class PlistFile {
 public:
  static PlistValue read(const std::string& path);
  static void write(const std::string& path, const PlistValue& value, PlistFormat format = PlistFormat::Xml,
                    mode_t mode = 0600);
};
