#pragma once
// What the daemon does once a run has ended, in this order:
//   1. the script is pointed at this run's log: StovaneSchedulerHelper, running as the owner of
//      the script file, sets its lastExecutionURL to the record's descriptionURL() and saves it;
//      then the record is finished with the engine's results;
//   2. the record is saved;
//   3. QarvAskReloadScriptsLogAfterScriptFinishedNotificationName is posted;
//   4. unless background error reporting is off, a run that failed (other than stopped by its
//      user, 5000) queues error 20004, else a run with item errors 20005, for the owner, with
//      "Execution" the record's description; queued on the main thread;
//   5. unless "removeOlderLogs" is false, the script's oldest logs beyond "numberOfLogsToKeep"
//      (5 when absent) are removed (QarvRunLogPruner), then
//      QarvAskReloadScriptsLogNotificationName is posted when any went;
//   6. with "iCalIntegrationEnabled", an event for the run is added to the owner's calendar by
//      StovaneSchedulerHelper as the owner, keeping the calendar's other events;
//   7. with "mailReportEnabled", the report mail (QarvDaemonReportMail).
// The script pointer, the save, the calendar and the mail each log their failure and the later
// steps go on: a script file that cannot be written must not cost the run its log. Any other
// exception ends the work with "Exception while performing after script operations: ...".
// While the work lives it is counted by QarvAfterRunCount.
//
// Made on the main thread with everything it reads (the record, a copy of the owner's
// preferences, the results); run() is called once, on the work's own thread. The user's
// preferences are never touched from that thread: the error is handed to `queueError` through
// the main loop. run() throws nothing.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "NotificationCenter.h"
#include "PlistValue.h"
#include "QarvError.h"
#include "QarvAfterRunCount.h"
#include "QarvDaemonPreferencesManager.h"
#include "RunLoop.h"

class QarvScriptExecution;

class QarvDaemonAfterRunWork {
 public:
  static constexpr std::int64_t kDefaultLogsToKeep = 5;

  // Queues an error for a user's agent; called on the main thread.
  using ErrorQueue = std::function<void(uid_t, const QarvError&)>;

  struct Run {
    std::unique_ptr<QarvScriptExecution> record;
    QarvDaemonPreferencesManager::RegisteredScript script;  // the file and its owner
    PlistDict results;
    PlistDate endDate;
    PlistDict userSettings;      // the owner's preferences when the run ended
    bool reportErrors = true;    // background error reporting is on
    std::string logsFolder;      // the daemon's log folder
    std::string stateFolder;     // the daemon's private state (the mail password key)
  };

  // `bus` may be null when the notification bus could not be set up (the posts are then skipped).
  QarvDaemonAfterRunWork(Run run, RunLoop& mainLoop, NotificationCenter* bus, ErrorQueue queueError);
  ~QarvDaemonAfterRunWork();
  QarvDaemonAfterRunWork(const QarvDaemonAfterRunWork&) = delete;
  QarvDaemonAfterRunWork& operator=(const QarvDaemonAfterRunWork&) = delete;

  void run();

  // The error a finished run reports to its owner when nobody watched it: 20004, 20005 or 0.
  static int errorToReport(const QarvScriptExecution& record);

 private:
  void pointScriptAtLog();
  void saveRecord();
  void post(const char* name);
  void reportErrors();
  void removeOldLogs();
  void addCalendarEvent();

  Run run_;
  RunLoop& mainLoop_;
  NotificationCenter* bus_;
  ErrorQueue queueError_;
  QarvAfterRunCount counted_;
};
