#pragma once
// Options of a bootable backup (a startable clone of a volume), stored under "bootableBackupOptions": the
// repairs run on the destination once the clone is made.

#include "QarvPlistReader.h"
#include "QarvStoredObject.h"

class QarvBootableBackupOptions : public QarvStoredObject {
 public:
  QarvBootableBackupOptions() = default;
  explicit QarvBootableBackupOptions(const QarvPlistReader& stored)
      : QarvStoredObject(stored.dict()),
        repairPermissionsOnDestinaton(stored.boolean("repairPermissionsOnDestinaton", false)),
        repairDestination(stored.boolean("repairDestination", false)) {}

  bool repairPermissionsOnDestinaton = false;
  bool repairDestination = false;

 private:
  void writeKnownKeys(PlistDict& dict) const override {
    dict["repairPermissionsOnDestinaton"] = repairPermissionsOnDestinaton;
    dict["repairDestination"] = repairDestination;
  }
};
