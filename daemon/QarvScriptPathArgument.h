#pragma once
// Reads the script a daemon message names: a file URL or a plain absolute path, given alone or as the
// "ScriptPath" of a dictionary. Anything else
// (another scheme, a relative path, no string) names no script. Stateless; any thread; never throws.

#include <optional>
#include <string>

#include "PlistValue.h"

class QarvScriptPathArgument {
 public:
  static std::optional<std::string> read(const std::optional<PlistValue>& argument);
};
