#include "QarvCopyObject.h"

#include <utility>

#include "QarvCopyActionReporter.h"
#include "QarvDatabaseNotMountedException.h"
#include "QarvDisabledFolders.h"
#include "QarvLocalFolderCache.h"
#include "QarvObjectAction.h"
#include "QarvRunMediaProvider.h"
#include "QarvRunMessenger.h"
#include "QarvUsedScriptCopy.h"
#include "QarvUtilStatistics.h"

QarvCopyObject::QarvCopyObject(QarvCopyObjectParts parts)
    : parts_(std::move(parts)), gate_(parts_.control, &parts_.statistics) {}

QarvCopyObject::~QarvCopyObject() = default;

void QarvCopyObject::run() {
  QarvDisabledFolders::propagate(queue().snapshot());
  copyUsedScript();
  statistics().stopIndeterminatePhase();
  messenger().setButtonEnabled(QarvInterfaceButton::Pause, true);
  serveQueue();
  if (isStopped()) runCleanupActions();
  messenger().setButtonEnabled(QarvInterfaceButton::Pause, false);
  statistics().startIndeterminatePhase();
  finishDestination();
}

void QarvCopyObject::setSkipEnabled(bool enabled) { messenger().setButtonEnabled(QarvInterfaceButton::Skip, enabled); }

void QarvCopyObject::dispatchAction(QarvObjectAction& action) {
  action.setSupervisor(this);
  action.run();
}

void QarvCopyObject::copyUsedScript() {
  if (!parts_.script) return;
  const QarvUsedScriptCopy copy(*parts_.script, parts_.temporaryFolder);
  if (std::unique_ptr<QarvObjectAction> report = copy.writeInto(parts_.destination.get(), this)) {
    parts_.reporter.sendCopyAction(*report);
    ownActions_.push_back(std::move(report));
  }
}

void QarvCopyObject::serveQueue() {
  // The folders of consecutive actions stay open between them, until the queue is served.
  const QarvLocalFolderCache::Scope openFolders;
  MediaWait wait;
  while (!queue().isEmpty() && !isStopped()) {
    gate_.pauseIfNeeded();
    // A stop given while paused ends the run here, before another action starts.
    if (isStopped()) break;
    QarvObjectAction* action = queue().front();
    messenger().setCurrentAction(action);
    if (action->sizeCopied() != 0) parts_.reporter.removeUnfinishedCopyAction(*action);
    const bool reported = runAction(*action, wait);
    gate_.pauseIfNeeded();
    gate_.clearSkipped();
    popServed(*action, reported);
    // Every action the present medium allows has been tried: ask for the next one.
    if (!wait.pendingActions.empty() && !queue().hasRollbackQueues() && queue().isWeight2QueueEmpty())
      changeMedia(wait);
  }
}

void QarvCopyObject::serveNext() {
  gate_.pauseIfNeeded();
  QarvObjectAction* action = queue().front();
  if (!action) return;
  messenger().setCurrentAction(action);
  dispatchAction(*action);
  parts_.reporter.sendCopyAction(*action);
  gate_.pauseIfNeeded();
  gate_.clearSkipped();
  popServed(*action, true);
}

void QarvCopyObject::popServed(QarvObjectAction& action, bool reported) {
  queue().pop();
  // Reported, the action is no longer the messenger's current one: nobody holds its items.
  if (reported) queue().restServed(action);
}

bool QarvCopyObject::runAction(QarvObjectAction& action, MediaWait& wait,
                               const std::optional<std::string>* declined) {
  try {
    dispatchAction(action);
    parts_.reporter.sendCopyAction(action);
    return true;
  } catch (const QarvDatabaseNotMountedException& missing) {
    if (declined && missing.copyMediaUUID() == *declined) {
      // The item is given up with its medium; it still reaches the log as not copied.
      action.setError(QarvCopyObjectException(QarvErrorFileNotCopied, std::nullopt, 0,
                                              PlistDict{{"reason", "its medium was not inserted"}}));
      parts_.reporter.sendCopyAction(action);
      return true;
    }
    wait.neededMedium = missing.copyMediaUUID();
    wait.pendingActions.push_back(&action);
    if (action.sizeCopied() != 0) parts_.reporter.addUnfinishedCopyAction(action);
    return false;
  }
}

// The set-aside actions run next, first of all, once their medium is there. A medium that will
// not come (declined, or one without an identifier to ask for) is given up.
void QarvCopyObject::changeMedia(MediaWait& wait) {
  // A folder kept open would keep the present medium busy, and it could not be ejected.
  QarvLocalFolderCache::closeAll();
  while (!wait.pendingActions.empty()) {
    const bool available =
        wait.neededMedium && parts_.media && parts_.media->waitForNewDatabaseWithUID(*wait.neededMedium);
    if (available || isStopped()) {
      queue().addRollbackQueue(wait.pendingActions);
      wait.pendingActions.clear();
      break;
    }
    skipMedium(wait);
  }
  wait.neededMedium.reset();
}

// Runs everything left without the declined medium: actions on it are reported as not copied,
// actions on yet another medium are set aside for it.
void QarvCopyObject::skipMedium(MediaWait& wait) {
  queue().addRollbackQueue(wait.pendingActions);
  wait.pendingActions.clear();
  const std::optional<std::string> declined = std::exchange(wait.neededMedium, std::nullopt);
  while (!queue().isEmpty() && !isStopped()) {
    QarvObjectAction* action = queue().front();
    messenger().setCurrentAction(action);
    if (action->sizeCopied() != 0) parts_.reporter.removeUnfinishedCopyAction(*action);
    const bool reported = runAction(*action, wait, &declined);
    gate_.clearSkipped();
    popServed(*action, reported);
  }
}

void QarvCopyObject::runCleanupActions() {
  QarvRunScriptController::CleanupActions* actions = parts_.cleanupActions;
  if (!actions) return;
  while (!actions->empty()) {
    std::unique_ptr<QarvRunAction> action = std::move(actions->back());
    actions->pop_back();
    messenger().setCurrentAction(action.get());
    action->run();
    messenger().setCurrentAction(nullptr);
  }
}

void QarvCopyObject::finishDestination() {
  if (parts_.destination) parts_.destination->finishDestination();
}
