#pragma once
// Removes a script's oldest run logs beyond the number its owner keeps. Only bundles of the
// daemon's own log folder count: real folders (never a link) named "*.qrvlogs", owned by this
// process's user, whose "Description" (a plain file) records the same script file and the same
// owner as the run just finished. Anything else in the folder — other scripts' or users' logs,
// links, bundles that cannot be read — is left alone. Removal goes through descriptors and never
// follows a link.
//
// Stateless; any thread (the daemon's after-run worker). prune() throws std::system_error when
// the folder cannot be opened or listed; a bundle that cannot be removed is logged and skipped.

#include <sys/types.h>

#include <cstdint>
#include <string>

class QarvScriptExecution;

class QarvRunLogPruner {
 public:
  // Keeps the `keep` newest logs (by start date) of the script of `current` owned by `owner` in
  // `logsFolder`, counting `current` itself, which is never removed (so at least one is kept).
  // The number of bundles removed.
  static int prune(const std::string& logsFolder, const QarvScriptExecution& current, uid_t owner,
                   std::int64_t keep);
};
