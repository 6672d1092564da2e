#include "QarvActionAccounting.h"

#include "QarvObjectAction.h"
#include "QarvUtilStatistics.h"

namespace {

std::optional<std::string> pathOf(QarvFSObjectInfo* item) {
  if (!item) return std::nullopt;
  std::optional<Url> url = item->copyURL();
  if (!url) return std::nullopt;
  return url->path();
}

}  // namespace

QarvActionAccounting::QarvActionAccounting(QarvUtilStatistics& statistics, IgnoredTest ignored, Log log)
    : statistics_(statistics), ignored_(std::move(ignored)), log_(std::move(log)) {}

void QarvActionAccounting::accountPlanned(const QarvObjectAction& action) { statistics_.accountPlannedAction(action); }

void QarvActionAccounting::accountFinished(const QarvObjectAction& action) {
  const QarvCopyObjectException* error = action.getError();
  if (!error) {
    // Bookkeeping actions (folder updates, moves) are neither counted nor logged when they succeed.
    if (!action.shouldCountInStats()) return;
    statistics_.accountDoneAction(action, false);
  } else {
    const QarvErrorNumber number = error->getQarvErrorCode();
    const bool ignored = ignored_ && ignored_(number);
    const bool cancelled = number == QarvErrorExcludedByFilters;
    if (error->doesNotMeansThatItemIsNotCopied()) {
      statistics_.accountDoneAction(action, !ignored && !cancelled);
    } else if (!ignored) {
      // A later failure in an already reported package still goes to the log: an item that was
      // not written never disappears without a trace, it is only not counted a second time.
      const bool repeated = isInReportedPackage(action);
      statistics_.accountFailedAction(action, !repeated && !cancelled);
    }
  }
  if (log_) log_(action);
}

bool QarvActionAccounting::isInReportedPackage(const QarvObjectAction& action) {
  QarvFSObjectInfo* item = action.getInfoLeft() ? action.getInfoLeft() : action.getInfoRight();
  std::lock_guard lock(packagesMutex_);
  if (action.getTypeId() == QarvActionTypeSetDirInfo) {
    for (QarvFSObjectInfo* side : {action.getInfoLeft(), action.getInfoRight()}) {
      std::optional<std::string> path = pathOf(side);
      if (path && reportedErrorPackages_.contains(*path)) return true;
    }
  }
  if (!item) return false;
  QarvFSObjectRef package = item->copyEnclosingPackage();
  std::optional<std::string> path = pathOf(package.get());
  if (!path) return false;
  return !reportedErrorPackages_.insert(*path).second;
}
