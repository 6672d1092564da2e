#pragma once
// The run log as the main controller uses it. Creating one announces the run to the daemon; at the
// end it hands over the results, with the error that ended the run when there is one.
//
// Owned by the main controller; created on the run thread (a preview creates it only once the
// user continues after the table of planned actions). Threads: the run thread, or the thread that
// ends a stopped run. Failures to reach the daemon are logged, never thrown.

class QarvCopyObjectException;

class QarvRunLogs {
 public:
  virtual ~QarvRunLogs() = default;

  virtual void writeSuccessfulResults() = 0;
  virtual void writeExceptionResults(const QarvCopyObjectException& exception) = 0;
};
