#pragma once
// Rewrites the synchronisation database of a folder pair from what both folders hold once every
// other action of the run is done, then puts back both folders' dates (writing into them changes
// those). The names the run did not bring into agreement (their action failed, was skipped,
// disabled or dropped by a stop) keep their previous record, or stay without one, so that the
// next run still sees them as they were before this one. The file is rewritten only when its
// records change.
// left: the left (source) folder; right: the right (destination) folder, which holds the file.
//
// Threads and ownership as QarvObjectAction; keepRecordsOf is called by the executor before the
// action runs. Throws QarvCopyObjectException: 10000, 10500, 12001 (recorded on the action), 2001
// (ends the run), 10201 (dates), and 12000 after writing when some name could not be a key.

#include <set>
#include <string>

#include "QarvObjectActionSetDirInfo.h"

class QarvObjectActionUpdateDirectoryDatabase : public QarvObjectActionSetDirInfo {
 public:
  QarvObjectActionUpdateDirectoryDatabase(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* rightFolder)
      : QarvObjectActionSetDirInfo(leftFolder, rightFolder) {}

  std::string getActionAttributedStringFileName() const override { return "UpdateFldrInfoSync"; }

  // The names of this pair whose records must stay as they are.
  void keepRecordsOf(std::set<std::string> names) { keptNames_ = std::move(names); }
  // Whether the last run replaced the file (false when the records were unchanged or it failed).
  bool rewroteDatabase() const { return rewrote_; }

 protected:
  void internalRun() override;

 private:
  std::set<std::string> keptNames_;
  bool rewrote_ = false;
};
