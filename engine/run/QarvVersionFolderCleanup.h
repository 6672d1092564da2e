#pragma once
// The clean-up of a stopped versioned run: removes the version folder the run was writing, so a
// partial version never stays behind looking like a backup. Only a folder that bears the run's
// version name is removed: a folder the run was to recycle keeps its old name until the run
// renames it, and is left alone while it has not been renamed; a folder the run had not created
// yet is not there to remove. The record of the version being made goes with the folder.
//
// Owns a reference on the folder and the record. Threads: the run thread. run() keeps a failure to itself, as
// the actions do: the stop is being reported anyway.

#include <string>

#include "QarvFSObjectInfo.h"
#include "QarvRunAction.h"
#include "QarvVersionInProgressRecord.h"

class QarvVersionFolderCleanup : public QarvRunAction {
 public:
  QarvVersionFolderCleanup(QarvFSObjectInfo* versionFolder, std::string versionName, QarvFSObjectInfo* backupFolder)
      : folder_(QarvFSObjectRef::retain(versionFolder)), versionName_(std::move(versionName)), record_(backupFolder) {}

  void run() override;
  bool canHandleStop() const override { return false; }

 private:
  QarvFSObjectRef folder_;
  std::string versionName_;
  QarvVersionInProgressRecord record_;
};
