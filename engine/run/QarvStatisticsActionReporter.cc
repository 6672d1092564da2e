/*
 * Feeds a run's actions into its statistics. Planned actions are counted as they are filed, and
 * finished ones by outcome. A copy in progress has its bytes added as unfinished and later
 * removed.
 */
#include "QarvStatisticsActionReporter.h"

#include "QarvObjectAction.h"
#include "QarvUtilStatistics.h"

void QarvStatisticsActionReporter::sendPreflightAction(const QarvObjectAction& action) {
  statistics_.accountPlannedAction(action);
}

void QarvStatisticsActionReporter::sendCopyAction(QarvObjectAction& action) {
  const auto& error = action.getError();
  // A filter exclusion carries an error but never counts as a failure.
  bool countsAsFailure = error && error->getQarvErrorCode() != QarvErrorExcludedByFilters;
  if (!error) {
    if (action.shouldCountInStats()) statistics_.accountDoneAction(action, false);
  } else if (error->doesNotMeansThatItemIsNotCopied()) {
    statistics_.accountDoneAction(action, countsAsFailure);
  } else {
    statistics_.accountFailedAction(action, countsAsFailure);
  }
}

void QarvStatisticsActionReporter::addUnfinishedCopyAction(const QarvObjectAction& action) {
  statistics_.addUnfinishedCopied(action.sizeCopied());
}

void QarvStatisticsActionReporter::removeUnfinishedCopyAction(const QarvObjectAction& action) {
  statistics_.removeUnfinishedCopied(action.sizeCopied());
}

bool QarvStatisticsActionReporter::currentActionCanHandleStop() {
  QarvRunAction* action = current_;
  return action && action->canHandleStop();
}
