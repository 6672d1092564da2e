#pragma once
// The one object that owns a run from beginning to end and is the single target of the user's
// pause, resume, skip and stop requests.
//
// Owns, for the life of the run, the statistics, the messenger, the script controller, the logs
// manager (from the moment the run is announced to the daemon), the filter controller, the queue
// of preflights, the current preflight and the copy executor. Reachable as sharedInstance() while
// it exists.
//
// Threads: run() on the run thread; pause/resume/skip/stop/stopNow on the messenger's message
// thread; stopWithoutAsking() on the main thread (shutdown). The stopped, paused and preparing
// flags are atomics polled by every thread. The current event handler is swapped and called
// under one mutex, so a request never reaches a preflight the run thread is destroying.
// Nothing here throws out of run(): every failure of the run ends in its results.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "QarvRunAlerts.h"
#include "QarvRunFactory.h"

class QarvCopyObjectException;
class QarvScript;
class QarvUserEventHandler;
class RunLoop;
class RunTempFolder;

class QarvMainController {
 public:
  // How long a stop that no worker could take waits for the run thread before ending the run
  // from the main thread (nominal time, on the shared clock).
  static constexpr std::chrono::seconds kStopGracePeriod{30};

  // `tempFolder` (may be null) is removed when the run ends.
  QarvMainController(QarvScript& script, bool preview, std::int32_t launchReason, QarvRunFactory& factory,
                     RunTempFolder* tempFolder);
  ~QarvMainController();
  QarvMainController(const QarvMainController&) = delete;
  QarvMainController& operator=(const QarvMainController&) = delete;

  static QarvMainController* sharedInstance();
  // The main thread's loop; a stop that no worker can take arms its bounded wait there.
  static void setMainRunLoop(RunLoop* loop);
  static RunLoop* mainRunLoop();

  // The whole run, on the run thread. Returns when the run has ended and reported.
  void run();

  void pause();
  void resume();
  void skip();
  // Asks the user first during preflights and copy; stops at once while preparing or at the
  // preview's table.
  void stop();
  // Stops without asking (an optical run still asks, as a user's "stop now" does there).
  void stopNow();
  // Stops without asking anybody, optical runs included: the machine is going down.
  void stopWithoutAsking();
  // The answer to a stop confirmation (alert 30013, or 30006 for an optical run).
  void stopConfirmation(QarvAlertResult result);

  void pauseIfNeeded();
  bool isSkipped();
  void setStopped(bool stopped);
  void setPaused(bool paused);
  bool isStopped() const { return stopped_; }
  bool isPaused() const { return paused_; }
  bool isPreparing() const { return preparing_; }

  // Reports a failure that ends the run: flush, unmount, failure results to the daemon, error to
  // the interface.
  void exceptionOccured(const QarvCopyObjectException& exception);

 private:
  enum class EndOwner : int { None, RunThread, StopWatch };

  void raiseOpenInterfaceAlert(std::int32_t scriptUid);
  void runPhases();
  void runPreflights();
  void previewStopOver();
  void runCleanupActions();
  void runCopyPhase();
  void finishRun();
  void endWithException(const QarvCopyObjectException& exception);
  void afterRun();
  void removeTempFolder();
  QarvRunLogs* currentLogs() const;

  bool claimEnd(EndOwner owner);
  [[noreturn]] void parkRunThread();
  void stopBranch();
  void stopWithNoHandler();
  void endStoppedRunFromMainThread();
  bool isOptical() const;
  void dismissAlert();

  QarvUserEventHandler* currentEventHandlerLocked() const;
  template <class Call>
  void forwardToHandler(Call call);

  QarvScript& script_;
  const bool preview_;
  QarvRunFactory& factory_;
  RunTempFolder* tempFolder_;

  std::unique_ptr<QarvRunStatistics> statistics_;
  std::unique_ptr<QarvRunLogs> logsManager_;
  std::unique_ptr<QarvRunMessenger> messenger_;
  std::unique_ptr<QarvRunScriptController> scriptController_;
  std::unique_ptr<QarvRunFilterController> filterController_;
  QarvRunScriptController::PreflightQueue preflightQueue_;

  // Guards the handler slots and logsManager_ against the other threads.
  mutable std::mutex stateMutex_;
  std::unique_ptr<QarvRunPreflight> currentPreflight_;
  std::unique_ptr<QarvRunCopyExecutor> copyObject_;
  QarvRunCopyExecutor* currentCopyObject_ = nullptr;

  std::atomic<bool> stopped_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> preparing_{true};
  std::atomic<EndOwner> endOwner_{EndOwner::None};
};
