/*
 * Rewrites a folder pair's database in a fixed order: it checks both folders, has the right folder
 * write the file with the kept names and a filter test, and records whether the file was replaced.
 * It then puts back the dates of both folders and only last reports names that could not be keys.
 */
#include "QarvObjectActionUpdateDirectoryDatabase.h"

#include <cerrno>

#include "QarvUtilFilterController.h"

void QarvObjectActionUpdateDirectoryDatabase::internalRun() {
  // Cleared first, so a run that fails before writing never reports an earlier rewrite.
  rewrote_ = false;
  QarvFSObjectInfo* left = getInfoLeft();
  QarvFSObjectInfo* right = getInfoRight();
  // Both folders are needed. The error names the right folder when there is one, otherwise the
  // left.
  if (!left || !right) throw QarvFSObjectError(QarvErrorSyncDatabaseNotWritten, right ? right : left);

  QarvSyncDBRewrite request;
  request.keptNames = keptNames_;
  // The database records what the comparison looks at: items the run's filters leave out get no
  // record.
  if (QarvUtilFilterController* filters = QarvUtilFilterController::sharedInstance()) {
    // An item the filter rejects with a non-fatal error gets no record; a fatal rejection ends the
    // rewrite.
    request.takesPart = [filters](QarvFSObjectInfo* item) {
      try {
        filters->filter(item);
        return true;
      } catch (const QarvCopyObjectException& leftOut) {
        if (leftOut.isFatal()) throw;
        return false;
      }
    };
  }
  const QarvSyncDBRewriteOutcome outcome = right->writeSyncDB(left, this, request);
  rewrote_ = outcome.rewritten;
  // Right first, then left. A folder that no longer exists is skipped, so a pair the run deleted
  // has no dates to reset.
  for (QarvFSObjectInfo* folder : {right, left}) {
    if (!folder->exists()) continue;
    try {
      folder->resetDates(this);
    } catch (const QarvCopyObjectException& failure) {
      // A folder the run deleted has no dates left to put back.
      if (failure.getOSErrorCode() != ENOENT) throw;
    }
  }

  // Checked after writing and after the dates are reset, so the valid names are recorded and the
  // dates put back even when this error ends the action.
  if (!outcome.unkeyableNames.empty()) {
    QarvCopyObjectException unkeyable = QarvFSObjectError(QarvErrorCompareFailed, right);
    PlistArray names;
    // The names are kept as raw bytes because they are not valid UTF-8 text.
    for (const std::string& name : outcome.unkeyableNames) names.push_back(PlistData(name.begin(), name.end()));
    unkeyable.addItemToDict("names not valid UTF-8", std::move(names));
    throw unkeyable;
  }
}
