#pragma once
// Options of a synchronisation script, stored under "synchronisationOptions".
// `conflictsDefaults` presets the answer to conflicts: 1000 ask each time; 1003/1004 keep the source/
// destination version for all; 1005 decide all later; 1006/1007 keep the older/newer version for all
// (1001/1002 hold for one item and make the engine ask again).

#include <cstdint>

#include "QarvPlistReader.h"
#include "QarvStoredObject.h"

class QarvSynchronisationOptions : public QarvStoredObject {
 public:
  static constexpr std::int64_t kAskForEachConflict = 1000;

  QarvSynchronisationOptions() = default;
  // Throws QarvScriptFormatError for a conflict answer outside 1000..1007.
  explicit QarvSynchronisationOptions(const QarvPlistReader& stored)
      : QarvStoredObject(stored.dict()),
        conflictsDefaults(stored.integerIn("conflictsDefaults", kAskForEachConflict, 1000, 1007)) {}

  std::int64_t conflictsDefaults = kAskForEachConflict;

 private:
  void writeKnownKeys(PlistDict& dict) const override { dict["conflictsDefaults"] = conflictsDefaults; }
};
