#pragma once
// Keeps the log of the run in progress: the engine child announces the start of its run (4114),
// sends log entries (4115) and its results (4116); the record is kept in a ".qrvlogs" bundle in the
// daemon's private log folder, saved every 90 seconds (and on 4123) and finished with the results.
// At the end of a run the result is recorded under the script owner's "lastResults" for
// `stovane list`, the owner's "lastReminderDate" is set when the owner asked for reminders, and
// the record goes to the after-run work (QarvDaemonAfterRunWork) on a thread of its own.
// Overlapping runs may overlap their after-run work; sendingEmail() is true while any is going on.
//
// Only the engine child of the current run is heard: a message from any other process, even one
// the port trusts, changes nothing. The run's script is the one the daemon launched, never the one
// the message describes. A crashed engine's results are handed in by the script engine.
//
// Owns the current run record and the after-run threads. Main thread only, except
// sendingEmail() (any thread). Nothing throws out of a handler.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "PeerCredentials.h"
#include "PlistValue.h"
#include "QarvDaemonManager.h"
#include "QarvDaemonPreferencesManager.h"
#include "RunLoop.h"

class QarvScriptExecution;

class QarvDaemonLogsManager : public QarvDaemonManager {
 public:
  static constexpr std::chrono::milliseconds kSavePeriod{90000};

  // Ends the current run with `results`; a record is made first when the run never announced its
  // start (a crash before it could), so that no run goes unrecorded.
  void finishRun(const QarvDaemonPreferencesManager::RegisteredScript& script, bool preview, PlistDict results);

  // Whether after-run work (and so possibly a report mail) is going on; any thread.
  static bool sendingEmail();

  // The daemon setting (a top-level preferences key) that turns off queueing a run's errors for its
  // owner's agent (root alone may set it).
  static constexpr const char* kDisableErrorReportingKey = "disableBackgroundScriptsErrorReporting";

  // Waits for every after-run work started so far (daemon shutdown, tests).
  void waitForAfterRunWork();

  // The engine child has ended: a record whose results never came is saved as it is (with no end)
  // and dropped, so the next run starts afresh.
  void engineEnded();

  ~QarvDaemonLogsManager() override;

 private:
  friend class QarvDaemonManager;
  QarvDaemonLogsManager();
  bool initManager() override;

  // True when `sender` is the engine child of the run in progress.
  bool fromCurrentEngine(const PeerCredentials& sender, int messageId) const;
  std::optional<PlistValue> startScript(const PeerCredentials& sender);
  void startRecord(const QarvDaemonPreferencesManager::RegisteredScript& script);
  void addLogEntry(const std::optional<PlistValue>& argument);
  void saveCurrentScriptExecution();
  void stopSaveTimer();
  // Starts the after-run work of `record` on its own thread.
  void startAfterRunWork(std::unique_ptr<QarvScriptExecution> record,
                         const QarvDaemonPreferencesManager::RegisteredScript& script, PlistDict results,
                         PlistDate endDate);
  // Joins the after-run threads that have finished.
  void reapAfterRunWork();

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  RunLoop* loop_ = nullptr;
  std::string logsFolder_;
  std::unique_ptr<QarvScriptExecution> current_;
  RunLoop::SourceId saveTimer_ = 0;
  std::vector<Worker> workers_;
};
