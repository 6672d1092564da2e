#pragma once
// The report mail of a finished run, sent when its owner's preferences have "mailReportEnabled":
// the after-run work (QarvDaemonAfterRunWork) calls send() once per run, after the run's log is
// saved. `userSettings` is a copy of the owner's preferences taken on the main thread.
//
// After-run worker thread. send() logs its failures ("Cannot send log email") and throws nothing
// the caller must handle beyond std::exception.

#include "PlistValue.h"

class QarvScriptExecution;

class QarvDaemonReportMail {
 public:
  static void send(const QarvScriptExecution& record, const PlistDict& userSettings);
};
