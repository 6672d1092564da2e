#pragma once
// The script controller of backups: chooses the comparison strategy from the script's settings
// (whether destination items the sources no longer have are deleted, whether newer destination
// items are overwritten).
//
// Ownership, threads and throws: see QarvScriptController.

#include "QarvScriptController.h"

class QarvBackupScript;

class QarvBackupScriptController : public QarvScriptController {
 public:
  QarvBackupScriptController(QarvBackupScript& script, bool preview, QarvScriptControllerParts parts);

  bool createSourceSubfolders() const override { return createSourceSubfolders_; }

 protected:
  std::unique_ptr<QarvRunPreflight> preflightWithSourceAndDestination(QarvFSObjectInfo* source,
                                                                     QarvFSObjectInfo* destination) override;

 private:
  QarvBackupScript& backupScript_;
  const bool createSourceSubfolders_;
};
