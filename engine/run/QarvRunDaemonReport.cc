/*
 * Announces the run in the constructor and sends the results later, both through the daemon's
 * communication manager. Any std::exception from the daemon is written to the system log instead
 * of propagating. Successful results are an empty dictionary; failed ones hold only "Error".
 */
#include "QarvRunDaemonReport.h"

#include "QarvCopyObjectException.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvScript.h"
#include "QarvScriptArchive.h"
#include "SystemLog.h"

QarvRunDaemonReport::QarvRunDaemonReport(QarvDaemonCommunicationManager& daemon, const QarvScript& script)
    : daemon_(daemon) {
  // The credentials are removed from the encoded copy, not from the script.
  PlistValue announced(QarvScriptArchive::encode(script));
  QarvScriptArchive::removeCredentials(announced);
  try {
    daemon_.startScript(announced);
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot tell the daemon that the run started: ") + failure.what());
  }
}

void QarvRunDaemonReport::writeSuccessfulResults() { sendResults({}); }

void QarvRunDaemonReport::writeExceptionResults(const QarvCopyObjectException& exception) {
  // The copy error is sent as a plist under the single key "Error".
  sendResults({{"Error", exception.copyError().toPlist()}});
}

void QarvRunDaemonReport::sendResults(const PlistDict& results) {
  try {
    daemon_.stopScriptWithResults(results);
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot send the run's results to the daemon: ") + failure.what());
  }
}
