#pragma once
// The run log, kept by the daemon: creating the logs manager tells the daemon that the run started
// (with the script, its credentials left out); each finished action worth logging becomes one log
// entry; at the end the results go over: the statistics, "filtersInfo" and, for a failed or
// stopped run, the "Error" that ended it. A synchronisation's conflicts left undecided (item error
// 12002) are also listed in the results, under "undecidedConflicts": one {"source", "destination"}
// dictionary of the two items' URLs (where they are or would be) per conflict, in the order they
// were served, so that whoever reads the results can name them. Warnings about the whole run
// (QarvRunWarnings) go with the results under "warnings", one text each.
//
// What is logged follows the script user's preferences: "logSuccessfullOperations" (every
// finished action), "logSuccessfullDeleteOperations" (successful deletions too), and
// "logIgnoredFiles" (items left out by the filters or cancelled, errors 13000-13002). Failures
// are always logged.
//
// Owned by the main controller; reachable as sharedInstance() while it exists. Threads: created
// on the run thread; logAction() on the thread that accounts finished actions; the results on the
// run thread or the thread ending a stopped run. A daemon that cannot be reached is written to the
// system log, never thrown: the run must not depend on its log.

#include <atomic>
#include <mutex>

#include "PlistValue.h"
#include "QarvRunLogs.h"

class QarvDaemonCommunicationManager;
class QarvObjectAction;
class QarvScript;
class QarvUtilStatistics;

class QarvUtilLogsManager : public QarvRunLogs {
 public:
  QarvUtilLogsManager(QarvDaemonCommunicationManager& daemon, const QarvScript& script,
                      const PlistDict& userPreferences, const QarvUtilStatistics* statistics);
  ~QarvUtilLogsManager() override;
  QarvUtilLogsManager(const QarvUtilLogsManager&) = delete;
  QarvUtilLogsManager& operator=(const QarvUtilLogsManager&) = delete;

  static QarvUtilLogsManager* sharedInstance();

  // Whether the preferences ask for this finished action to be logged.
  bool shouldLog(const QarvObjectAction& action) const;
  void logAction(const QarvObjectAction& action);

  void writeSuccessfulResults() override;
  void writeExceptionResults(const QarvCopyObjectException& exception) override;

 private:
  PlistDict results() const;
  void sendResults(const PlistDict& results);

  QarvDaemonCommunicationManager& daemon_;
  const QarvUtilStatistics* statistics_;
  const PlistDict filtersInfo_;
  const bool logSuccessfullOperations_;
  const bool logSuccessfullDeleteOperations_;
  const bool logIgnoredFiles_;
  mutable std::mutex conflictsLock_;  // the accounting thread adds, the run thread reads
  PlistArray undecidedConflicts_;
};
