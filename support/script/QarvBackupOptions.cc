/*
 * Reads a backup script's options from their stored dictionary, using a default for each missing
 * key, and writes each of the eight options back.
 */
#include "QarvBackupOptions.h"

QarvBackupOptions::QarvBackupOptions(const QarvPlistReader& stored)
    : QarvStoredObject(stored.dict()),
      disableIncrementalBackup(stored.boolean("disableIncrementalBackup", true)),
      overwriteDestination(stored.boolean("overwriteDestination", false)),
      incrementalBackupMode(stored.integer("incrementalBackupMode", kKeepNumberOfVersions)),
      numberOfVersions(stored.integer("numberOfVersions", 5)),
      dontUseHardlinksForIncrementalBackups(stored.boolean("dontUseHardlinksForIncrementalBackups", false)),
      backupToDestinationRoot(stored.boolean("backupToDestinationRoot", false)),
      resolveAliases(stored.boolean("resolveAliases", false)),
      deleteSucessfullyCopiedItems(stored.boolean("deleteSucessfullyCopiedItems", false)) {}

// All eight keys are written every time, even when they hold their default values.
void QarvBackupOptions::writeKnownKeys(PlistDict& dict) const {
  dict["disableIncrementalBackup"] = disableIncrementalBackup;
  dict["overwriteDestination"] = overwriteDestination;
  dict["incrementalBackupMode"] = incrementalBackupMode;
  dict["numberOfVersions"] = numberOfVersions;
  dict["dontUseHardlinksForIncrementalBackups"] = dontUseHardlinksForIncrementalBackups;
  dict["backupToDestinationRoot"] = backupToDestinationRoot;
  dict["resolveAliases"] = resolveAliases;
  dict["deleteSucessfullyCopiedItems"] = deleteSucessfullyCopiedItems;
}
