#pragma once
// Tells the daemon about one run through its communication manager: the start of the run (with
// the script, its credentials left out, since the daemon keeps what it is sent in the run's
// record) when created, and the results at the end, with the error that ended the run when there
// is one. The daemon starts its after-run work (run record, mail, alerts) from the results.
//
// Owned by the main controller. Threads: the run thread, or the main thread ending a stopped run.
// A daemon that cannot be reached is logged, never thrown: the run's end must not depend on it.

#include "PlistValue.h"
#include "QarvRunLogs.h"

class QarvDaemonCommunicationManager;
class QarvScript;

class QarvRunDaemonReport : public QarvRunLogs {
 public:
  QarvRunDaemonReport(QarvDaemonCommunicationManager& daemon, const QarvScript& script);

  void writeSuccessfulResults() override;
  void writeExceptionResults(const QarvCopyObjectException& exception) override;

 private:
  void sendResults(const PlistDict& results);

  QarvDaemonCommunicationManager& daemon_;
};
