#pragma once
// The default exclusion lists installed with the engine: property-list files holding an array of strings,
// "EqualsDefaultFilter.plist" (item names) and "EqualsPathDefaultFilter.plist" (paths relative to a volume
// root), in $STOVANE_DATA_DIR, else the installed data folder. Also the names this system itself writes into the
// folders it works on, which are left out even when the list file is missing. Stateless; any thread.
// Never throws for a missing or damaged file: the failure goes to the system log.

#include <string>
#include <vector>

class QarvDefaultFilterLists {
 public:
  static std::string dataDirectory();
  // Appends the strings of the list `name` (without ".plist") to `list`; on any failure `list` stays as it
  // was and the reason is logged. Elements that are not strings are left out.
  static void appendFromFile(std::vector<std::string>& list, const std::string& name);
  // ".QvSyncDB" and the other files of this system.
  static const std::vector<std::string>& ownNames();
};
