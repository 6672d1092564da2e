#pragma once
// The script controller of a restore: the restore script brings ready storage objects (the items
// chosen in the backup and the folder to restore into), so nothing is built from descriptors and
// no preparation application runs. Each source is compared with the destination by the restore
// comparison (QarvRestorePreflight), a source folder becoming a folder of its name there.
// A script made for no user (QarvRestoreScript::kNoUser) runs for the process's real user.
//
// Ownership, threads and throws: see QarvScriptController.

#include "QarvScriptController.h"

class QarvRestoreScript;

class QarvRestoreScriptController : public QarvScriptController {
 public:
  QarvRestoreScriptController(QarvRestoreScript& script, QarvScriptControllerParts parts);

  void prepare(PreflightQueue& preflights) override;
  bool createSourceSubfolders() const override { return true; }

 protected:
  std::unique_ptr<QarvRunPreflight> preflightWithSourceAndDestination(QarvFSObjectInfo* source,
                                                                     QarvFSObjectInfo* destination) override;

 private:
  QarvRestoreScript& restoreScript_;
};
