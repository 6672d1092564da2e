#pragma once
// Where an item of a backup was backed up from: the folder that held it, worked out from the
// script's local sources and how the backup lays them out (one folder per source, named after it,
// or a single source's content at the destination's top). For "stovane restore --in-place".
// Stateless; the caller's thread; does not throw: a path no source explains gives nothing, with
// the reason in `why`.

#include <optional>
#include <string>

class QarvScript;

class StovaneOriginalLocation {
 public:
  // The folder that held the item at `versionPath` (relative to the version's top, no leading "/").
  static std::optional<std::string> folderOf(const QarvScript& script, const std::string& versionPath,
                                             std::string* why);
};
