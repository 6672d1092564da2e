/*
 * Hands a preparation or post-execution item to the agent by raising an open-item alert with the
 * item's URL and blocking until an answer comes. Any answer other than zero becomes a fatal
 * exception that carries that answer.
 */
#include "QarvExecuteScriptOrAppObjectAction.h"

#include "QarvErrorConstants.h"

QarvExecuteScriptOrAppObjectAction::QarvExecuteScriptOrAppObjectAction(QarvFSObjectInfo* item,
                                                                       QarvErrorNumber errorNumber,
                                                                       QarvRunAlerts* alerts)
    : QarvObjectAction(item, nullptr), errorNumber_(errorNumber), alerts_(alerts) {}

void QarvExecuteScriptOrAppObjectAction::internalRun() {
  QarvFSObjectInfo* item = getInfoLeft();
  std::optional<std::string> url = item ? item->copyURLString() : std::nullopt;
  // With no item or no URL the action fails with OS status -43 before any alert is raised.
  if (!url) throw QarvCopyObjectException(errorNumber_, QarvNSOSStatusErrorDomain, kFileNotFound);
  const QarvAlertResult answer = alerts_ ? alerts_->waitForAlert(QarvAlertOpenItem, PlistDict{{"itemURL", *url}},
                                                                 kOpenItemWait)
                                         : QarvAlertResultTimedOut;
  // Zero is the only success; without an alerts object the answer counts as timed out, so the run
  // fails.
  if (answer == 0) return;
  // Every other answer is a failure, the reserved ones too: an item nobody carried out did not run.
  throw QarvCopyObjectException(errorNumber_, QarvNSOSStatusErrorDomain, answer,
                                PlistDict{{"ApplicationPath", *url}});
}
