#pragma once
// The engine's window to its clients while a run goes on. It keeps what the interface shows (the
// buttons, the current action or the message shown in its place, the preview flags, the end
// state and the error that ended the run) and builds the update dictionary from it; it accounts
// every action the comparison plans (in batches, on its timer thread every 0.2 s, or at once
// when the run waits for them) and every action the copy executor finishes; and through its port (QarvMessengerPort) clients register,
// poll, see and change the planned actions, answer alerts and pause, resume, skip and stop.
//
// Owns the port service, the accounting, the planned actions not yet accounted, the cached
// update and the timer thread; borrows the statistics, the script, the alerts and, once set, the
// action queue. One per engine.
//
// Threads: reporting calls from the run thread and the comparison's workers; requests on the
// message thread; accounting of planned actions on the timer thread. Locks, never held together
// except as stated: plannedLock_ (the planned actions), currentLock_ (current action and change
// count), messageLock_ (displayed message), updateLock_ (cached update; while it is held the
// others are taken one at a time), clientsLock_, stateLock_ (script URL and name, error).
// Never throws beyond std::bad_alloc, except the constructor (std::system_error when a thread
// cannot start).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PlistValue.h"
#include "QarvActionAccounting.h"
#include "QarvConflictAnswer.h"
#include "QarvCopyActionReporter.h"
#include "QarvInterfaceButtonsActivation.h"
#include "QarvRunMessenger.h"

class MessagePortServer;
class QarvActionQueue;
class QarvFSObjectInfo;
class QarvMessengerPort;
class QarvObjectAction;
class QarvScript;
class QarvUtilAlert;
class QarvUtilStatistics;
class RunLoop;

// Run states as the update dictionary publishes them.
enum QarvRunState : std::int32_t {
  QarvRunStateStopped = 0,
  QarvRunStateRunning = 1,
  QarvRunStateFailed = 2,
  QarvRunStateFinished = 3
};

struct QarvUtilMessengingParts {
  QarvUtilStatistics& statistics;
  QarvScript& script;
  QarvUtilAlert& alerts;
  // The engine's port and the loop that serves it; the messenger runs the loop on its message
  // thread and keeps both until it is destroyed. Without a port the messenger serves none: the
  // owner of a longer-lived port lends it to that port's run handlers (QarvMessengerPort).
  std::unique_ptr<RunLoop> messageLoop;
  std::unique_ptr<MessagePortServer> port;
  // The notification bus folder the heartbeat is posted in.
  std::string notificationFolder;
};

class QarvUtilMessenging : public QarvRunMessenger, public QarvCopyActionReporter {
 public:
  // How often planned actions are accounted and the cached update is renewed.
  static constexpr std::chrono::milliseconds kAccountingPeriod{200};
  // Planned actions waiting for the accounting past which it runs before its period is over.
  static constexpr std::size_t kPlannedBacklog = 2048;
  // At the end of a run, how long clients that registered get to fetch the final state (real time).
  static constexpr std::chrono::seconds kFinalFetchWait{5};
  // Seconds a synchronisation conflict waits for the user's answer (on the alerts' clock).
  static constexpr double kConflictWait = 60;

  explicit QarvUtilMessenging(QarvUtilMessengingParts parts);
  ~QarvUtilMessenging() override;
  QarvUtilMessenging(const QarvUtilMessenging&) = delete;
  QarvUtilMessenging& operator=(const QarvUtilMessenging&) = delete;

  // The run's action queue, once the script controller made it (for 'Pact' and 'chPa').
  void setActionQueue(QarvActionQueue* queue) { actionQueue_ = queue; }

  // --- reporting
  // A planned action; accounted later on the timer thread.
  void sendPreflightAction(QarvObjectAction& action);

  // QarvCopyActionReporter
  void sendCopyAction(QarvObjectAction& action) override;
  void addUnfinishedCopyAction(const QarvObjectAction& action) override;
  void removeUnfinishedCopyAction(const QarvObjectAction& action) override;

  // QarvRunMessenger
  void setButtonEnabled(QarvInterfaceButton button, bool enabled) override { buttons_.setEnabled(button, enabled); }
  void setShouldDisplayPreflightActionsTable(bool display) override { displayTable_ = display; }
  void setAskingPreflightActionTableContinue(bool asking) override { askingContinue_ = asking; }
  bool isAskingPreflightActionTableContinue() const override { return askingContinue_; }
  // An empty message clears it.
  void displayMessageInsteadOfCurrentAction(const std::string& message) override;
  void waitForAllActionsToBeProcessed() override;
  void setCurrentAction(QarvRunAction* action) override;
  bool currentActionCanHandleStop() override;
  void sendStopped() override { endRun(QarvRunStateStopped); }
  void sendFinished() override { endRun(QarvRunStateFinished); }
  void sendError(const QarvCopyObjectException& exception) override;
  void waitForQrvInterfaceIfLaunched() override;

  // How the synchronisation conflict between `left` and `right` (either may be missing) is
  // settled. A preview never asks: undecided. An answer "for all" remembered in `conflictChoice`
  // (preset by the script, or given earlier in this run) is given without asking; otherwise alert
  // 30001 asks, naming each existing side by its URL ("source", "destination"), and its answer is
  // remembered in `conflictChoice`. No answer in time, a dismissed alert or any answer that is not
  // a choice (1000 included) counts as "decide all later" (1005) for this and every later conflict.
  // Called on the compare thread, which it blocks while the user is asked; `conflictChoice`
  // belongs to that thread.
  QarvConflictAnswer handleConflict(QarvFSObjectInfo* left, QarvFSObjectInfo* right, QarvConflictAnswer& conflictChoice,
                                    bool preview);

  // --- what the port serves
  // Registers a client name. A new name is accepted; a known one only while the run goes on.
  bool registerClient(const std::string& name);
  // The update dictionary; the same one for every request within one accounting period.
  PlistDict copyUpdateDictionaryForIdent(const std::string& ident);
  // Planned actions in the window [location, location + length) in service order, as the table
  // of planned actions shows them.
  PlistArray copyActions(std::size_t location, std::size_t length) const;
  // The interface's choices: real index (decimal text) -> {"tag": number}.
  void changeActionUsingDictionary(const PlistDict& choices);
  std::string scriptURLString() const;
  QarvUtilAlert& alerts() const { return alerts_; }

 private:
  void timerThread();
  void processQueue();
  void endRun(QarvRunState state);
  void clearCurrentActionLocked();
  PlistDict buildUpdate();
  std::optional<PlistDict> currentActionDictionary(std::uint64_t& currentCopied);
  bool everyClientSawTheEndLocked() const;

  QarvUtilStatistics& statistics_;
  QarvScript& script_;
  QarvUtilAlert& alerts_;
  QarvActionAccounting accounting_;
  QarvInterfaceButtonsActivation buttons_;
  std::atomic<QarvActionQueue*> actionQueue_{nullptr};
  std::atomic<bool> displayTable_{false};
  std::atomic<bool> askingContinue_{false};
  std::atomic<QarvRunState> state_{QarvRunStateRunning};

  mutable std::mutex plannedLock_;
  std::condition_variable plannedDrained_;
  std::deque<QarvObjectAction*> plannedActions_;
  bool accountingBatch_ = false;  // the timer thread is accounting actions taken off the queue

  std::mutex currentLock_;
  QarvRunAction* currentAction_ = nullptr;
  std::atomic<std::int32_t> changeCount_{0};

  std::mutex messageLock_;
  std::optional<std::string> displayedMessage_;

  std::mutex updateLock_;
  std::optional<PlistDict> cachedUpdate_;

  mutable std::mutex stateLock_;
  std::optional<PlistDict> errorInfo_;
  std::optional<std::string> scriptURL_;
  std::optional<std::string> scriptName_;

  std::mutex clientsLock_;
  std::vector<std::string> registeredClients_;
  std::map<std::string, std::int64_t> stateSeenByClient_;  // the state each client last fetched
  std::condition_variable endSeen_;                          // a client fetched a state

  std::mutex timerLock_;
  std::condition_variable timerWake_;
  bool stopping_ = false;
  bool accountNow_ = false;  // a waiter asked for the planned actions to be accounted now
  std::thread timerThread_;
  std::unique_ptr<QarvMessengerPort> port_;
};
