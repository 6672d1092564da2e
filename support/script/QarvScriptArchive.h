#pragma once
// The script file format: an XML property list whose top dictionary is the script, tagged with "$class" (the
// kind: QarvBackupScript, QarvSynchronizeScript, QarvBootableBackupScript, QarvRestoreScriptForUI) and
// "$version" (the format version). Keys this version does not know are kept when the script is saved again.
// Secrets sit in "credentials" sub-dictionaries, which copies made for backup destinations leave out.
// Files are written atomically (temporary file, fsync, rename) with mode 0600. docs/script-format.md lists
// every key. Stateless; any thread.
// Throws QarvScriptFormatError (not a script, unknown kind, newer format, bad value), PlistError (unreadable
// or malformed file; the message names the path).

#include <memory>
#include <string>

#include "PlistValue.h"

class QarvScript;

class QarvScriptArchive {
 public:
  static constexpr std::int64_t kFormatVersion = 1;

  static std::unique_ptr<QarvScript> readFile(const std::string& path, bool useStoredURL);
  static std::unique_ptr<QarvScript> decode(const PlistValue& stored);
  // The stored form of a script, credentials included.
  static PlistDict encode(const QarvScript& script);
  static void writeFile(const QarvScript& script, const std::string& path);
  // XML of the script with every credentials sub-dictionary removed.
  static std::string encodeForDestination(const QarvScript& script);
  // Removes every "credentials" entry at any depth.
  static void removeCredentials(PlistValue& value);
};
