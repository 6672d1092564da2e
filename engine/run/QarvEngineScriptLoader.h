#pragma once
// Loads the script of a run. The file's contents decide whose identity the run takes, so a file
// that anybody but root or the script's own user could have written is refused: it must be a
// regular file, not writable by group or others, owned by root or by the script's uid. The file
// must also be the same file, unchanged, before and after it is read.
//
// Whether the run keeps root comes from the file too (QarvRunIdentity): only a file of root's is
// root's word. For a user's script that root allowed to run as root, the daemon hands over the
// content it checked as a private copy owned by root; loadChecked() reads that copy in place of
// the user's file, which may have been rewritten since.
//
// Threads: any. Never throws; a refusal or a failure comes back as a reason.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

class QarvScript;

class QarvEngineScriptLoader {
 public:
  // The script, or nullptr with a one-line reason and errno set to the matching system error (the
  // file's own error, EINVAL for contents that are not a script, EPERM for a refused file).
  static std::unique_ptr<QarvScript> load(const std::string& path, std::string* reason);
  // The script at `scriptPath` as the daemon checked it: read from `checkedCopy`, which must belong
  // to the user the engine was started as (root, for a system install), and then named after
  // `scriptPath`. Same results as load().
  static std::unique_ptr<QarvScript> loadChecked(const std::string& checkedCopy, const std::string& scriptPath,
                                                 std::string* reason);
  // Why a file with this status cannot be trusted for a script of user `scriptUid`; empty when it can.
  static std::optional<std::string> distrust(const struct stat& file, uid_t scriptUid);
};
