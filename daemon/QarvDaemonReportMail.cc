#include "QarvDaemonReportMail.h"

#include "QarvScriptExecution.h"
#include "SystemLog.h"

void QarvDaemonReportMail::send(const QarvScriptExecution& record, const PlistDict& userSettings) {
  auto enabled = userSettings.find("mailReportEnabled");
  if (enabled == userSettings.end() || !enabled->second.boolOr(false)) return;
  // No mail sender is built into this daemon yet: the report is not sent, and the log says so.
  SystemLog::write("Cannot send log email: this daemon has no mail sender (run log " + record.bundlePath() + ")");
}
