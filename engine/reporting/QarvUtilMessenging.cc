#include "QarvUtilMessenging.h"

#include <algorithm>
#include <chrono>

#include "MessagePortServer.h"
#include "QarvActionQueue.h"
#include "QarvErrorConstants.h"
#include "QarvFSObjectInfo.h"
#include "QarvMessengerPort.h"
#include "QarvObjectAction.h"
#include "QarvPublishableValue.h"
#include "QarvScript.h"
#include "QarvUtilAlert.h"
#include "QarvUtilLogsManager.h"
#include "QarvUtilStatistics.h"
#include "RunLoop.h"

namespace {

void logFinishedAction(const QarvObjectAction& action) {
  if (QarvUtilLogsManager* logs = QarvUtilLogsManager::sharedInstance()) logs->logAction(action);
}

}  // namespace

QarvUtilMessenging::QarvUtilMessenging(QarvUtilMessengingParts parts)
    : statistics_(parts.statistics),
      script_(parts.script),
      alerts_(parts.alerts),
      accounting_(
          parts.statistics, [this](QarvErrorNumber number) { return alerts_.isIgnored(number); }, logFinishedAction) {
  if (parts.port)
    port_ = std::make_unique<QarvMessengerPort>(*this, std::move(parts.messageLoop), std::move(parts.port),
                                                parts.notificationFolder);
  timerThread_ = std::thread([this] { timerThread(); });
}

QarvUtilMessenging::~QarvUtilMessenging() {
  port_.reset();
  {
    std::lock_guard lock(timerLock_);
    stopping_ = true;
  }
  timerWake_.notify_all();
  timerThread_.join();
}

// --- reporting ---------------------------------------------------------------------------------

// A comparison that files actions faster than one accounting period drains them wakes the timer
// early: accounted actions rest (QarvActionQueue::restPlanned), so the backlog is what stays whole.
void QarvUtilMessenging::sendPreflightAction(QarvObjectAction& action) {
  bool backlog;
  {
    std::lock_guard lock(plannedLock_);
    plannedActions_.push_back(&action);
    backlog = plannedActions_.size() == kPlannedBacklog;
  }
  if (!backlog) return;
  {
    std::lock_guard lock(timerLock_);
    accountNow_ = true;
  }
  timerWake_.notify_all();
}

void QarvUtilMessenging::sendCopyAction(QarvObjectAction& action) {
  accounting_.accountFinished(action);
  std::lock_guard lock(currentLock_);
  if (currentAction_ == &action) clearCurrentActionLocked();
}

void QarvUtilMessenging::addUnfinishedCopyAction(const QarvObjectAction& action) {
  statistics_.addUnfinishedCopied(action.sizeCopied());
}

void QarvUtilMessenging::removeUnfinishedCopyAction(const QarvObjectAction& action) {
  statistics_.removeUnfinishedCopied(action.sizeCopied());
}

void QarvUtilMessenging::displayMessageInsteadOfCurrentAction(const std::string& message) {
  std::lock_guard lock(messageLock_);
  if (message.empty() && !displayedMessage_) return;
  ++changeCount_;
  displayedMessage_ = message.empty() ? std::nullopt : std::optional<std::string>(message);
}

// The waiter does not sit out the rest of an accounting period: the timer thread is woken to
// account what is left at once.
void QarvUtilMessenging::waitForAllActionsToBeProcessed() {
  {
    std::lock_guard lock(timerLock_);
    accountNow_ = true;
  }
  timerWake_.notify_all();
  std::unique_lock lock(plannedLock_);
  plannedDrained_.wait(lock, [this] { return plannedActions_.empty() && !accountingBatch_; });
}

void QarvUtilMessenging::setCurrentAction(QarvRunAction* action) {
  if (action) displayMessageInsteadOfCurrentAction("");
  std::lock_guard lock(currentLock_);
  currentAction_ = action;
  ++changeCount_;
}

bool QarvUtilMessenging::currentActionCanHandleStop() {
  std::lock_guard lock(currentLock_);
  return currentAction_ && currentAction_->canHandleStop();
}

void QarvUtilMessenging::clearCurrentActionLocked() {
  currentAction_ = nullptr;
  ++changeCount_;
}

void QarvUtilMessenging::endRun(QarvRunState state) {
  {
    std::lock_guard lock(currentLock_);
    clearCurrentActionLocked();
  }
  state_ = state;
}

// The error's own information is kept as far as it can be published: secrets and values that
// cannot be encoded are left out, so that no later update is ever emptied by them.
void QarvUtilMessenging::sendError(const QarvCopyObjectException& exception) {
  PlistDict info = QarvPublishableValue::makeEncodable(exception.getInfoDict().value_or(PlistDict{}));
  info["QarvError"] = static_cast<std::int32_t>(exception.getQarvErrorCode());
  if (exception.getOSErrorCode() != 0) info["OSError"] = exception.getOSErrorCode();
  PlistDict errorObject = QarvPublishableValue::makeEncodable(PlistDict{{"ErrorObjectData", exception.copyError().toPlist()}});
  info.merge(errorObject);
  {
    std::lock_guard lock(currentLock_);
    clearCurrentActionLocked();
  }
  {
    std::lock_guard lock(stateLock_);
    errorInfo_ = std::move(info);
  }
  state_ = QarvRunStateFailed;
}

QarvConflictAnswer QarvUtilMessenging::handleConflict(QarvFSObjectInfo* left, QarvFSObjectInfo* right,
                                                     QarvConflictAnswer& conflictChoice, bool preview) {
  if (preview) return {QarvConflictAnswer::kUndecided, false};
  switch (conflictChoice.code) {
    case QarvConflictAnswer::kSourceForAll:
    case QarvConflictAnswer::kDestinationForAll:
    case QarvConflictAnswer::kDecideLater:
    case QarvConflictAnswer::kOlderForAll:
    case QarvConflictAnswer::kNewerForAll:
      return conflictChoice;
    default:
      break;  // nothing remembered, or an answer for one conflict only: ask again
  }
  PlistDict info{{QarvAlertUnansweredOutcomeKey, "this conflict and every later one are left undecided"}};
  auto name = [&info](const char* key, QarvFSObjectInfo* item) {
    if (!item || !item->exists()) return;
    if (std::optional<std::string> url = item->copyURLString()) info[key] = *url;
  };
  name("source", left);
  name("destination", right);
  const QarvAlertResult result = alerts_.waitForAlert(QarvAlertConflict, info, kConflictWait);
  if (result >= QarvConflictAnswer::kSourceThisOne && result <= QarvConflictAnswer::kNewerForAll)
    conflictChoice = {result, true};
  else
    conflictChoice = {QarvConflictAnswer::kDecideLater, false};
  return conflictChoice;
}

// Clients that registered get the time to fetch the final state before the process ends; the
// wait ends as soon as the last of them has seen it. Clients poll on real time, so this grace is
// real time too: a clock shortened for tests would end it before a client's next poll. Then the
// port's socket goes, so that no socket of a run that is over is left behind (the daemon removes
// one this engine may not remove, in a folder it gave up the rights to).
void QarvUtilMessenging::waitForQrvInterfaceIfLaunched() {
  {
    std::unique_lock lock(clientsLock_);
    endSeen_.wait_for(lock, kFinalFetchWait, [this] { return everyClientSawTheEndLocked(); });
  }
  if (!port_) return;
  port_->removeName();
  port_->finishCurrentRequest();
}

// A stopped run is published as stopped and then, with its error, as failed: a client has seen
// the end only once it fetched the state the run ended in.
bool QarvUtilMessenging::everyClientSawTheEndLocked() const {
  const QarvRunState last = state_;
  if (last == QarvRunStateRunning) return false;
  return std::all_of(registeredClients_.begin(), registeredClients_.end(), [this, last](const std::string& name) {
    auto seen = stateSeenByClient_.find(name);
    return seen != stateSeenByClient_.end() && seen->second == last;
  });
}

// --- what the port serves ----------------------------------------------------------------------

bool QarvUtilMessenging::registerClient(const std::string& name) {
  std::lock_guard lock(clientsLock_);
  if (std::find(registeredClients_.begin(), registeredClients_.end(), name) == registeredClients_.end()) {
    registeredClients_.push_back(name);
    return true;
  }
  return state_ == QarvRunStateRunning;
}

std::string QarvUtilMessenging::scriptURLString() const { return script_.scriptFileURL(); }

PlistDict QarvUtilMessenging::copyUpdateDictionaryForIdent(const std::string& ident) {
  PlistDict update;
  {
    std::lock_guard lock(updateLock_);
    if (!cachedUpdate_) cachedUpdate_ = buildUpdate();
    update = *cachedUpdate_;
  }
  auto state = update.find("state");
  if (state != update.end()) {
    std::lock_guard lock(clientsLock_);
    stateSeenByClient_[ident] = state->second.integerOr(QarvRunStateRunning);
  }
  endSeen_.notify_all();
  return update;
}

PlistDict QarvUtilMessenging::buildUpdate() {
  std::uint64_t currentCopied = 0;
  std::optional<PlistDict> current = currentActionDictionary(currentCopied);
  PlistDict update;
  update["statistics"] = statistics_.copyPropertyListValue(currentCopied);
  update["buttonsActivation"] = buttons_.copyPropertyListValue();
  {
    std::lock_guard lock(stateLock_);
    if (!scriptURL_) {
      scriptURL_ = script_.scriptFileURL();
      scriptName_ = script_.name();
    }
    if (errorInfo_) update["Error"] = *errorInfo_;
    update["Script URL"] = *scriptURL_;
    update["Script Name"] = *scriptName_;
  }
  update["ShouldDisplayPreflightActionsTable"] = displayTable_.load();
  update["IsAskingPreflightActionTableContinue"] = askingContinue_.load();
  if (current) update["currentAction"] = std::move(*current);
  update["state"] = static_cast<std::int32_t>(state_.load());
  if (std::optional<PlistDict> alert = alerts_.currentAlertPropertyList()) update["currentAlert"] = std::move(*alert);
  {
    std::lock_guard lock(messageLock_);
    if (displayedMessage_) update["displayedMessage"] = *displayedMessage_;
  }
  return QarvPublishableValue::makeEncodable(update);
}

std::optional<PlistDict> QarvUtilMessenging::currentActionDictionary(std::uint64_t& currentCopied) {
  std::lock_guard lock(currentLock_);
  const auto* action = dynamic_cast<const QarvObjectAction*>(currentAction_);
  if (!action) return std::nullopt;
  currentCopied = action->sizeCopied();
  PlistDict dict = action->copyPropertyListValue();
  dict["currentActionNb"] = changeCount_.load();
  return dict;
}

PlistArray QarvUtilMessenging::copyActions(std::size_t location, std::size_t length) const {
  PlistArray actions;
  QarvActionQueue* queue = actionQueue_;
  if (!queue) return actions;
  queue->describeRange(location, length, [&actions](QarvObjectAction& action) {
    actions.push_back(QarvPublishableValue::make(action.copyPreviewPropertyListValue()));
  });
  return actions;
}

void QarvUtilMessenging::changeActionUsingDictionary(const PlistDict& choices) {
  QarvActionQueue* queue = actionQueue_;
  if (!queue) return;
  for (QarvObjectAction* action : queue->snapshot()) {
    auto choice = choices.find(std::to_string(action->getRealIndex()));
    if (choice == choices.end()) continue;
    const PlistValue* tag = choice->second.find("tag");
    if (!tag || !tag->isInteger()) continue;
    const std::int64_t value = tag->integer();
    if (value < INT16_MIN || value > INT16_MAX) continue;
    action->setSelectedTag(static_cast<std::int16_t>(value));
  }
}

// --- timer thread ------------------------------------------------------------------------------

void QarvUtilMessenging::timerThread() {
  std::unique_lock lock(timerLock_);
  while (!stopping_) {
    accountNow_ = false;
    lock.unlock();
    processQueue();
    lock.lock();
    timerWake_.wait_for(lock, kAccountingPeriod, [this] { return stopping_ || accountNow_; });
  }
}

// Planned actions are taken off in batches and accounted without the lock, so the comparison's
// workers never wait for the accounting.
void QarvUtilMessenging::processQueue() {
  std::deque<QarvObjectAction*> batch;
  {
    std::lock_guard lock(plannedLock_);
    batch.swap(plannedActions_);
    accountingBatch_ = !batch.empty();
  }
  if (!batch.empty()) {
    for (QarvObjectAction* action : batch) accounting_.accountPlanned(*action);
    // Accounted, the waiting actions need their items again only when they run or are shown.
    if (QarvActionQueue* queue = actionQueue_) queue->restPlanned(batch);
    {
      std::lock_guard lock(plannedLock_);
      accountingBatch_ = false;
    }
    plannedDrained_.notify_all();
  }
  std::lock_guard lock(updateLock_);
  cachedUpdate_.reset();
}
