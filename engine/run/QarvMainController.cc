#include "QarvMainController.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "Clock.h"
#include "QarvCopyObjectException.h"
#include "QarvProcessExit.h"
#include "QarvRunChildProcesses.h"
#include "QarvScriptController.h"
#include "QarvScript.h"
#include "QarvUserEventHandler.h"
#include "RunLoop.h"
#include "RunTempFolder.h"
#include "SystemLog.h"

namespace {

std::atomic<QarvMainController*> sSharedInstance{nullptr};
std::atomic<RunLoop*> sMainRunLoop{nullptr};

constexpr double kOpenInterfaceAlertSeconds = 5;

QarvCopyObjectException runError(QarvErrorNumber number, const std::string& reason) {
  return QarvCopyObjectException(number, std::nullopt, 0, PlistDict{{"reason", reason}});
}

}  // namespace

QarvMainController::QarvMainController(QarvScript& script, bool preview, std::int32_t launchReason,
                                       QarvRunFactory& factory, RunTempFolder* tempFolder)
    : script_(script), preview_(preview), factory_(factory), tempFolder_(tempFolder) {
  sSharedInstance = this;
  statistics_ = factory_.createStatistics();
  scriptController_ = factory_.createScriptController(script_, preview_, launchReason);
  messenger_ = factory_.createMessenger();
  raiseOpenInterfaceAlert(static_cast<std::int32_t>(script_.uid()));
  if (messenger_) messenger_->setButtonEnabled(QarvInterfaceButton::Stop, true);
  stopped_ = false;
  paused_ = false;
}

QarvMainController::~QarvMainController() {
  messenger_.reset();
  statistics_.reset();
  logsManager_.reset();
  scriptController_.reset();
  filterController_.reset();
  QarvMainController* self = this;
  sSharedInstance.compare_exchange_strong(self, nullptr);
}

QarvMainController* QarvMainController::sharedInstance() { return sSharedInstance; }

void QarvMainController::setMainRunLoop(RunLoop* loop) { sMainRunLoop = loop; }

RunLoop* QarvMainController::mainRunLoop() { return sMainRunLoop; }

// When the user asked for the application's interface to open with scheduled runs and is the one
// at the console, the agent opens it; the answer does not matter, only the chance to open.
void QarvMainController::raiseOpenInterfaceAlert(std::int32_t scriptUid) {
  QarvRunAlerts* alerts = factory_.alerts();
  if (!alerts) return;
  const PlistValue preferences(factory_.userPreferences(script_));
  if (preferences.get("disableTaskManager", false).boolOr(false)) return;
  if (!preferences.get("launchLumbrelForScheduledScripts", false).boolOr(false)) return;
  std::optional<uid_t> console = factory_.consoleUser();
  if (!console || static_cast<std::int32_t>(*console) != scriptUid) return;
  alerts->waitForAlert(QarvAlertOpenInterface, {}, kOpenInterfaceAlertSeconds);
}

void QarvMainController::run() {
  try {
    runPhases();
  } catch (const QarvCopyObjectException& exception) {
    endWithException(exception);
  } catch (const std::exception& failure) {
    // Only engine errors should reach here; anything else still ends the run with a report.
    SystemLog::write(std::string("Unexpected failure ending the run: ") + failure.what());
    endWithException(runError(QarvErrorOperationFailed, failure.what()));
  }
  afterRun();
}

void QarvMainController::runPhases() {
  if (!preview_) {
    auto logs = factory_.createLogsManager(script_);
    std::lock_guard lock(stateMutex_);
    logsManager_ = std::move(logs);
  }

  std::optional<QarvError> invalid;
  if (!script_.validate(&invalid)) {
    if (!invalid) throw QarvCopyObjectException(QarvErrorScriptNotRunnable);
    throw QarvCopyObjectException(invalid->code(), std::nullopt, 0, invalid->userInfo());
  }
  if (!scriptController_) {
    const std::string reason = std::string("this engine cannot run a script of kind \"") + script_.kindName() + "\"";
    SystemLog::write("Script \"" + script_.name() + "\": " + reason);
    throw runError(QarvErrorScriptNotRunnable, reason);
  }

  filterController_ = factory_.createFilterController(script_);
  if (preview_ && messenger_) messenger_->setShouldDisplayPreflightActionsTable(true);

  scriptController_->prepare(preflightQueue_);
  if (filterController_) filterController_->prepareDMGFilter();
  if (messenger_) messenger_->displayMessageInsteadOfCurrentAction("Preparing script...");
  preparing_ = false;

  if (preflightQueue_.empty()) throw runError(QarvErrorScriptNotRunnable, "the script has nothing to compare");

  runPreflights();
  if (preview_ && !stopped_) previewStopOver();

  std::unique_ptr<QarvRunPreflight> lastPreflight;
  {
    std::lock_guard lock(stateMutex_);
    lastPreflight = std::move(currentPreflight_);
  }
  lastPreflight.reset();
  scriptController_->preflightEnded();

  if (stopped_) {
    runCleanupActions();
  } else {
    runCopyPhase();
  }
  finishRun();
}

void QarvMainController::runPreflights() {
  while (!stopped_) {
    std::unique_ptr<QarvRunPreflight> previous;
    {
      std::lock_guard lock(stateMutex_);
      previous = std::move(currentPreflight_);
      currentPreflight_ = std::move(preflightQueue_.front());
      preflightQueue_.pop_front();
    }
    previous.reset();
    // Only this thread replaces currentPreflight_, so it may use it without the lock.
    currentPreflight_->run();
    currentPreflight_->stopThreads();
    if (preflightQueue_.empty()) break;
  }
}

// A preview stops after the comparison, shows the planned actions and waits, paused, for the
// user to continue (resume) or stop.
void QarvMainController::previewStopOver() {
  if (messenger_) messenger_->waitForAllActionsToBeProcessed();
  if (statistics_) statistics_->setNumberOfActions(scriptController_->plannedActionCount());
  if (messenger_) messenger_->setAskingPreflightActionTableContinue(true);
  if (!currentPreflight_) throw runError(QarvErrorNoPreflightAtStopOver, "no preflight at the preview's table");
  forwardToHandler([](QarvUserEventHandler& handler) { handler.pauseEvent(); });
  pauseIfNeeded();
  if (stopped_) return;
  if (messenger_) messenger_->setAskingPreflightActionTableContinue(false);
  auto logs = factory_.createLogsManager(script_);
  {
    std::lock_guard lock(stateMutex_);
    logsManager_ = std::move(logs);
  }
  if (messenger_) messenger_->setShouldDisplayPreflightActionsTable(false);
}

// The clean-up actions undo the run's preparations, last queued first.
void QarvMainController::runCleanupActions() {
  QarvRunScriptController::CleanupActions& actions = scriptController_->cleanupActions();
  while (!actions.empty()) {
    std::unique_ptr<QarvRunAction> action = std::move(actions.back());
    actions.pop_back();
    if (messenger_) messenger_->setCurrentAction(action.get());
    action->run();
    if (messenger_) messenger_->setCurrentAction(nullptr);
  }
}

void QarvMainController::runCopyPhase() {
  if (messenger_) messenger_->waitForAllActionsToBeProcessed();
  try {
    scriptController_->checkAvailableSize();
  } catch (const QarvCopyObjectException& exception) {
    if (!scriptController_->getIgnoreError(exception.getQarvErrorCode())) throw;
  }

  std::unique_ptr<QarvRunCopyExecutor> copy = scriptController_->prepareCopyPhase();
  QarvRunCopyExecutor* executor = copy.get();
  {
    std::lock_guard lock(stateMutex_);
    copyObject_ = std::move(copy);
    currentCopyObject_ = executor;
  }
  executor->run();
  {
    std::lock_guard lock(stateMutex_);
    currentCopyObject_ = nullptr;
  }
  scriptController_->runFinished();
}

void QarvMainController::finishRun() {
  if (!claimEnd(EndOwner::RunThread)) parkRunThread();
  sync();
  scriptController_->unmountMountedDrives();
  if (stopped_) {
    if (messenger_) messenger_->sendStopped();
    throw QarvCopyObjectException(QarvErrorStoppedByUser);
  }
  scriptController_->finish();
  if (messenger_) messenger_->waitForAllActionsToBeProcessed();
  if (QarvRunLogs* logs = currentLogs()) logs->writeSuccessfulResults();
  if (messenger_) messenger_->sendFinished();
}

void QarvMainController::endWithException(const QarvCopyObjectException& exception) {
  if (!claimEnd(EndOwner::RunThread)) parkRunThread();
  SystemLog::write(std::string("Exceptions ") + exception.what());
  if (stopped_) {
    if (messenger_) messenger_->sendStopped();
    exceptionOccured(QarvCopyObjectException(QarvErrorStoppedByUser));
  } else {
    exceptionOccured(exception);
  }
}

void QarvMainController::afterRun() {
  if (messenger_) messenger_->waitForQrvInterfaceIfLaunched();
  removeTempFolder();
}

void QarvMainController::removeTempFolder() {
  if (!tempFolder_) return;
  try {
    tempFolder_->remove();
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot remove the run's temporary folder: ") + failure.what());
  }
}

// The logs manager, once created, lives as long as the controller; only its creation races.
QarvRunLogs* QarvMainController::currentLogs() const {
  std::lock_guard lock(stateMutex_);
  return logsManager_.get();
}

void QarvMainController::exceptionOccured(const QarvCopyObjectException& exception) {
  sync();
  if (scriptController_) {
    try {
      scriptController_->unmountMountedDrives();
    } catch (const QarvCopyObjectException& failure) {
      // The run is already ending with its own error; reporting it matters more.
      SystemLog::write(std::string("Cannot unmount the run's volumes: ") + failure.what());
    }
  }
  {
    std::lock_guard lock(stateMutex_);
    currentCopyObject_ = nullptr;
  }
  if (QarvRunLogs* logs = currentLogs()) logs->writeExceptionResults(exception);
  if (messenger_) messenger_->sendError(exception);
}

// The run thread and the stop watch (see stopWithNoHandler) may both reach the end of a stopped
// run; the first one reports it and the other never does.
bool QarvMainController::claimEnd(EndOwner owner) {
  EndOwner expected = EndOwner::None;
  return endOwner_.compare_exchange_strong(expected, owner) || expected == owner;
}

// The stop watch is ending the process; the run thread must not report a second time.
void QarvMainController::parkRunThread() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

QarvUserEventHandler* QarvMainController::currentEventHandlerLocked() const {
  if (currentCopyObject_) return currentCopyObject_;
  return currentPreflight_.get();
}

template <class Call>
void QarvMainController::forwardToHandler(Call call) {
  std::lock_guard lock(stateMutex_);
  if (QarvUserEventHandler* handler = currentEventHandlerLocked()) call(*handler);
}

void QarvMainController::pause() {
  forwardToHandler([](QarvUserEventHandler& handler) { handler.pauseEvent(); });
}

// Resuming from the interface also cancels a pending stop confirmation.
void QarvMainController::resume() {
  if (QarvRunAlerts* alerts = factory_.alerts()) alerts->answerCurrentAlertIf(QarvAlertConfirmStop, 1);
  forwardToHandler([](QarvUserEventHandler& handler) { handler.resumeEvent(); });
}

void QarvMainController::skip() {
  forwardToHandler([](QarvUserEventHandler& handler) { handler.skipEvent(); });
}

// Blocking happens in the handler, outside the lock, so that resume can reach it. Workers call
// this on the thread that owns the handler, which therefore cannot be destroyed meanwhile.
void QarvMainController::pauseIfNeeded() {
  QarvUserEventHandler* handler;
  {
    std::lock_guard lock(stateMutex_);
    handler = currentEventHandlerLocked();
  }
  if (handler) handler->pauseIfNeeded();
}

bool QarvMainController::isSkipped() {
  std::lock_guard lock(stateMutex_);
  QarvUserEventHandler* handler = currentEventHandlerLocked();
  return handler && handler->isSkipped();
}

void QarvMainController::setStopped(bool stopped) { stopped_ = stopped; }

void QarvMainController::setPaused(bool paused) {
  if (messenger_) {
    messenger_->setButtonEnabled(QarvInterfaceButton::Play, paused);
    messenger_->setButtonEnabled(QarvInterfaceButton::Pause, !paused);
  }
  paused_ = paused;
}

bool QarvMainController::isOptical() const { return scriptController_ && scriptController_->isOptical(); }

void QarvMainController::dismissAlert() {
  if (QarvRunAlerts* alerts = factory_.alerts()) alerts->dismissCurrentAlert();
}

void QarvMainController::stop() {
  // A stop while the deletion warning waits is that warning's own answer "stop": dismissed, the
  // warning would withhold the deletions and let the run go on before the stop was confirmed.
  if (QarvRunAlerts* alerts = factory_.alerts();
      alerts && alerts->answerCurrentAlertIf(QarvAlertManyDeletions, QarvScriptController::kDeletionWarningStopAnswer))
    return;
  dismissAlert();
  // Dismissing a pending confirmation answers it, which may already have stopped the run; a run
  // that is stopping has nothing left to ask.
  if (stopped_) return;
  if (preparing_ || (messenger_ && messenger_->isAskingPreflightActionTableContinue())) {
    stopNow();
    return;
  }
  QarvRunAlerts* alerts = factory_.alerts();
  auto answered = [this](QarvAlertResult result) { stopConfirmation(result); };
  if (!isOptical()) {
    pause();
    if (!alerts || !alerts->displayWithCallback(QarvAlertConfirmStop, answered)) stopConfirmation(0);
  } else if (!alerts || !alerts->displayWithCallback(QarvAlertConfirmStopOptical, answered)) {
    stopConfirmation(1);
  }
}

void QarvMainController::stopNow() {
  dismissAlert();
  QarvRunAlerts* alerts = factory_.alerts();
  if (!isOptical()) {
    stopBranch();
  } else if (!alerts || !alerts->displayWithCallback(QarvAlertConfirmStopOptical,
                                                     [this](QarvAlertResult result) { stopConfirmation(result); })) {
    stopConfirmation(1);
  }
}

void QarvMainController::stopWithoutAsking() {
  dismissAlert();
  stopBranch();
}

// An ordinary run asks "continue?" (1 continues); an optical run asks "stop?" (1 stops).
void QarvMainController::stopConfirmation(QarvAlertResult result) {
  const bool stopIt = isOptical() ? result == 1 : result != 1;
  if (stopIt) {
    stopBranch();
  } else {
    resume();
  }
}

void QarvMainController::stopBranch() {
  dismissAlert();
  bool handled = false;
  bool reportStopped = false;
  {
    std::lock_guard lock(stateMutex_);
    if (QarvUserEventHandler* handler = currentEventHandlerLocked()) {
      handled = true;
      // The handler marks the run stopped before it wakes a paused worker: woken first, the
      // worker could go on as if nothing had happened (a preview would leave its table and run).
      reportStopped = handler->stopEvent();
    }
  }
  if (reportStopped && messenger_) messenger_->sendStopped();
  if (handled) return;
  if (messenger_ && messenger_->currentActionCanHandleStop()) {
    setStopped(true);
    return;
  }
  stopWithNoHandler();
}

// Nobody is there to take the stop (the run is preparing, checking space, or between phases).
// The run thread is still working, so the run is only marked stopped and the children it started
// are ended; the run thread reports the stop when it reaches the end of the run. Should it not
// get there in time, the main thread reports the stop and ends the process.
void QarvMainController::stopWithNoHandler() {
  setStopped(true);
  QarvRunChildProcesses::terminateAll();
  RunLoop* loop = sMainRunLoop;
  if (!loop) return;
  const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::shared().scaled(kStopGracePeriod));
  loop->post([this, loop, grace] { loop->addTimer(grace, [this] { endStoppedRunFromMainThread(); }); });
}

void QarvMainController::endStoppedRunFromMainThread() {
  if (!claimEnd(EndOwner::StopWatch)) return;
  SystemLog::write("The run did not end after it was stopped; ending it");
  exceptionOccured(QarvCopyObjectException(QarvErrorStoppedByUser));
  removeTempFolder();
  QarvProcessExit::exitProcess(0);
}
