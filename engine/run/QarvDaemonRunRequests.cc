/*
 * Each after-run request is passed straight to the daemon's communication manager; nothing is
 * queued or retried here.
 */
#include "QarvDaemonRunRequests.h"

#include "QarvDaemonCommunicationManager.h"

void QarvDaemonRunRequests::sleepComputer() { daemon_.sleepComputer(); }

void QarvDaemonRunRequests::shutdownComputer() { daemon_.shutdownComputer(); }

void QarvDaemonRunRequests::launchScriptWhenCurrentScriptFinishWithURL(const std::string& scriptURL) {
  daemon_.launchScriptWhenCurrentScriptFinishWithURL(scriptURL);
}
