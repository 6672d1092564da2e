#pragma once
// What a sender of messages 4096/4097 may see and change of the preferences, judged by its kernel
// credentials. Root sees and replaces the whole dictionary. Any other user sees only their own
// entry under "users" (so nobody reads another user's mail settings), and a change from them is
// merged key by key into that entry alone: other users' entries and the top-level keys stay as they
// were, "lastResults" stays the daemon's, and "registeredScriptPaths" keeps only absolute paths of
// folders and files the sender owns.
//
// Stateless; the daemon's main thread. Nothing throws: malformed input is refused and logged.

#include <sys/types.h>

#include <string>

#include "PeerCredentials.h"
#include "PlistValue.h"

class QarvDaemonPreferencesAccess {
 public:
  static PlistDict viewFor(const PlistDict& preferences, const PeerCredentials& sender);

  // Merges the sender's own entry from `incoming` (a whole preferences dictionary as 4096 returned
  // it) into `preferences`. True when anything was taken.
  static bool mergeUserEntry(PlistDict& preferences, const PlistValue& incoming, uid_t uid);

  // Whether `path` is an absolute path to a folder or regular file (not a symbolic link) owned by
  // `uid`; root owns everything. `why` gets the reason on false.
  static bool ownsRegistration(const std::string& path, uid_t uid, std::string& why);
};
