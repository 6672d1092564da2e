#pragma once
// The copy executor: serves the run's action queue in its order, runs each action once, reports
// each to the messenger, and receives the user's pause, resume, skip and stop while it works
// (honoured at its own safe points between actions and, through the running action, inside long
// copies). Actions whose item lies on a medium that is not in the drive are set aside until every
// action the present medium allows has run; then the user is asked for the medium and the
// set-aside actions run first. Before the queue, a backup's script is copied to the destination;
// after it, the destination is finished, and a stopped run's clean-up actions run, last first.
// While the queue is served, the folders of the last actions stay open (QarvLocalFolderCache):
// they are closed before a medium is asked for and when the queue is done.
//
// Borrows everything in QarvCopyObjectParts for its lifetime; owns the actions it makes itself
// (the report of a failed script copy). One per run, current event handler of the main controller
// while run() works.
//
// Threads: run() on the run thread; the events from the message thread. run() throws a fatal
// QarvCopyObjectException (the clean-up actions then do not run); item errors stay on the actions.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QarvActionQueue.h"
#include "QarvActionSupervisor.h"
#include "QarvFSObjectInfo.h"
#include "QarvRunCopyExecutor.h"
#include "QarvRunScriptController.h"
#include "QarvUserEventGate.h"

class QarvCopyActionReporter;
class QarvRunMediaProvider;
class QarvRunMessenger;
class QarvScript;
class QarvUtilStatistics;

struct QarvCopyObjectParts {
  QarvActionQueue& queue;
  QarvRunMessenger& messenger;
  QarvCopyActionReporter& reporter;
  QarvUtilStatistics& statistics;
  QarvRunControl& control;
  // Receives the script's copy and is finished at the end; may be null.
  QarvFSObjectRef destination;
  // The script controller's clean-up actions of a stopped run; may be null.
  QarvRunScriptController::CleanupActions* cleanupActions = nullptr;
  // Asks for missing media; null when the run reads no removable media.
  QarvRunMediaProvider* media = nullptr;
  // The running script and the run's private folder, for the script's copy; null: no copy.
  const QarvScript* script = nullptr;
  std::string temporaryFolder;
};

class QarvCopyObject : public QarvRunCopyExecutor, public QarvActionSupervisor {
 public:
  explicit QarvCopyObject(QarvCopyObjectParts parts);
  ~QarvCopyObject() override;
  QarvCopyObject(const QarvCopyObject&) = delete;
  QarvCopyObject& operator=(const QarvCopyObject&) = delete;

  void run() override;

  // QarvUserEventHandler
  void pauseEvent() override { gate_.pauseEvent(); }
  void resumeEvent() override { gate_.resumeEvent(); }
  void skipEvent() override { gate_.skipEvent(); }
  bool stopEvent() override { return gate_.stopEvent(); }
  void pauseIfNeeded() override { gate_.pauseIfNeeded(); }
  bool isSkipped() const override { return gate_.isSkipped(); }

  // QarvActionSupervisor: what the running action asks.
  bool isStopRequested() const override { return gate_.isStopped() || gate_.isSkipped(); }
  void setSkipEnabled(bool enabled) override;

 protected:
  // Runs one action, under this executor's supervision.
  virtual void dispatchAction(QarvObjectAction& action);
  // One turn of the main loop on the queue's next action: pause check, run, report, pause
  // check, next.
  void serveNext();
  QarvActionQueue& queue() const { return parts_.queue; }
  bool isStopped() const { return gate_.isStopped(); }
  QarvUtilStatistics& statistics() const { return parts_.statistics; }
  QarvRunMessenger& messenger() const { return parts_.messenger; }

 private:
  // What waits for a medium that is not in the drive.
  struct MediaWait {
    QarvActionQueue::Sequence pendingActions;
    std::optional<std::string> neededMedium;
  };

  void copyUsedScript();
  void serveQueue();
  // Runs and reports the action; one whose medium is missing is set aside in `wait`, or dropped
  // when it waits for the `declined` medium.
  // Answers whether the action was run and reported; false when it was set aside for its medium.
  bool runAction(QarvObjectAction& action, MediaWait& wait, const std::optional<std::string>* declined = nullptr);
  // Pops the served action; one that was run and reported lets its items rest.
  void popServed(QarvObjectAction& action, bool reported);
  void changeMedia(MediaWait& wait);
  void skipMedium(MediaWait& wait);
  void runCleanupActions();
  void finishDestination();

  QarvCopyObjectParts parts_;
  QarvUserEventGate gate_;
  std::vector<std::unique_ptr<QarvObjectAction>> ownActions_;
};
