#pragma once
// Options of a backup script, stored under "backupOptions". Read by the backup controller to choose the
// comparison strategy and to keep, rotate and prune dated version folders.
// Throws QarvScriptFormatError from the stored-form constructor on values of the wrong type.

#include <cstdint>

#include "QarvPlistReader.h"
#include "QarvStoredObject.h"

class QarvBackupOptions : public QarvStoredObject {
 public:
  // incrementalBackupMode values the engine gives meaning to.
  static constexpr std::int64_t kKeepAllPruneWhenFull = 0;
  static constexpr std::int64_t kKeepNumberOfVersions = 2;

  QarvBackupOptions() = default;
  explicit QarvBackupOptions(const QarvPlistReader& stored);

  // Versions off: one copy of the sources, no dated folders.
  bool disableIncrementalBackup = true;
  // Replace destination items that differ instead of copying only newer ones.
  bool overwriteDestination = false;
  std::int64_t incrementalBackupMode = kKeepNumberOfVersions;
  std::int64_t numberOfVersions = 5;
  bool dontUseHardlinksForIncrementalBackups = false;
  // Copy the sources' contents straight into the destination instead of one folder per source.
  bool backupToDestinationRoot = false;
  bool resolveAliases = false;
  // "Move": delete each source item once it is safely copied.
  bool deleteSucessfullyCopiedItems = false;

 private:
  void writeKnownKeys(PlistDict& dict) const override;
};
