#pragma once
// The scripts registered with the daemon, read from its preferences: every user's
// "registeredScriptPaths" folders, each entry whose name does not begin with "." being a script
// file. Used to find a script by name ("-n").
//
// Threads: any. Never throws: folders that cannot be listed and files that are not scripts are
// passed over.

#include <optional>
#include <string>

#include "PlistValue.h"

class QarvRegisteredScripts {
 public:
  // The file of the first registered script (users in preference order, folders in their order,
  // files by name) whose name is exactly `name`.
  static std::optional<std::string> findByName(const PlistDict& preferences, const std::string& name);
};
