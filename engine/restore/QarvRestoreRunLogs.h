#pragma once
// The results of a restore run, handed to the restore server (which answers them to its clients'
// status requests) rather than to the daemon: a restore is no run of a registered script and
// keeps no run log. The results carry the keys of a run's: the statistics, "filtersInfo" and,
// for a failed or stopped run, the "Error" that ended it.
//
// Borrows the statistics. Threads: the restore's run thread, or the thread ending a stopped run.

#include <functional>

#include "PlistValue.h"
#include "QarvRunLogs.h"

class QarvScript;
class QarvUtilStatistics;

class QarvRestoreRunLogs : public QarvRunLogs {
 public:
  using Deliver = std::function<void(PlistDict results)>;

  QarvRestoreRunLogs(const QarvScript& script, const QarvUtilStatistics* statistics, Deliver deliver);

  void writeSuccessfulResults() override;
  void writeExceptionResults(const QarvCopyObjectException& exception) override;

 private:
  PlistDict results() const;

  const QarvUtilStatistics* statistics_;
  const PlistDict filtersInfo_;
  Deliver deliver_;
};
