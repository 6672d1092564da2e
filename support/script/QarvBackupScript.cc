/*
 * Reads a backup script's optional "backupOptions" group on top of the common script fields, and
 * rejects a versioned backup that would keep no versions.
 */
#include "QarvBackupScript.h"

QarvBackupScript::QarvBackupScript(const QarvPlistReader& stored) : QarvScript(stored) {
  // An absent group leaves the default-constructed options in place.
  if (const PlistDict* options = stored.optionalDict("backupOptions"))
    backupOptions_ = QarvBackupOptions(stored.child("backupOptions", *options));
}

std::optional<std::string> QarvBackupScript::kindProblem() const {
  if (!backupOptions_.disableIncrementalBackup &&
      backupOptions_.incrementalBackupMode == QarvBackupOptions::kKeepNumberOfVersions &&
      backupOptions_.numberOfVersions < 1)
    return "A backup that keeps versions must keep at least one.";
  return std::nullopt;
}
