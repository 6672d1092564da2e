#pragma once
// Property-list files: read (XML or binary, at most PlistCodec::kMaxBytes) and written atomically with
// mode 0600 by default (see AtomicFile). Stateless; callable from any thread.
// Throws PlistError naming the path and the cause on unreadable, malformed or oversized files and on
// failed writes; for system failures PlistError::cause() holds the error code.

#include <sys/types.h>

#include <string>

#include "PlistCodec.h"

class PlistFile {
 public:
  static PlistValue read(const std::string& path);
  static void write(const std::string& path, const PlistValue& value, PlistFormat format = PlistFormat::Xml,
                    mode_t mode = 0600);
};
