/*
 * Follows a script run through its engine's messages and hands the finished record to a background
 * thread. initManager registers four engine handlers on the port manager, and each handler first
 * passes fromCurrentEngine. The start message creates current_ and begins periodic saves on the
 * run loop, entry messages append to it, and the results message calls finishRun. finishRun
 * records the results, writes the last result and reminder date into preferences, then moves
 * current_ into a QarvDaemonAfterRunWork running on a new thread kept in workers_. Finished
 * threads are joined when the next after-run work starts; waitForAfterRunWork and the destructor
 * join them all.
 */
#include "QarvDaemonLogsManager.h"

#include <algorithm>
#include <chrono>

#include "QarvAlertManager.h"
#include "QarvDaemonAfterRunWork.h"
#include "QarvDaemonEnvironment.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvDaemonRunRecords.h"
#include "QarvDaemonScriptEngine.h"
#include "QarvScript.h"
#include "QarvScriptExecution.h"
#include "SystemLog.h"

namespace {

using RegisteredScript = QarvDaemonPreferencesManager::RegisteredScript;

// Wall-clock time as fractional seconds since the Unix epoch, so sub-second precision reaches the
// plist date.
PlistDate now() {
  return PlistDate::fromUnix(
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// What `stovane list` shows of a run: when it ended, how, and where its log is.
PlistDict lastResultOf(const QarvScriptExecution& record, const PlistDict& results, PlistDate endDate,
                       bool preview) {
  PlistDict result{{"date", endDate},
                   {"numberOfErrors", static_cast<std::int64_t>(record.numberOfErrors())},
                   {"log", record.bundlePath()},
                   {"preview", preview}};
  // "error" is always present: 0 when the results hold no fatal error, otherwise that error's
  // code, with its description beside it.
  if (auto error = QarvScriptExecution::fatalErrorIn(results)) {
    result["error"] = static_cast<std::int64_t>(error->code());
    result["errorDescription"] = error->localizedDescription();
  } else {
    result["error"] = std::int64_t{0};
  }
  return result;
}

}  // namespace

QarvDaemonLogsManager::QarvDaemonLogsManager() = default;
// Blocks until every after-run thread ends. A std::thread that is still joinable when destroyed
// would terminate the process, and each worker also holds a reference to the loop.
QarvDaemonLogsManager::~QarvDaemonLogsManager() { waitForAfterRunWork(); }

// Reads a count kept by the after-run work rather than workers_, which belongs to the main thread.
bool QarvDaemonLogsManager::sendingEmail() { return QarvAfterRunCount::busy(); }

bool QarvDaemonLogsManager::initManager() {
  auto& environment = QarvDaemonEnvironment::current();
  // loop_ and logsFolder_ are set before any handler can fire; startRecord and startAfterRunWork
  // depend on both.
  loop_ = &environment.runLoop();
  logsFolder_ = environment.paths().logFolder();
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  // Without a port manager this manager still starts but hears no engine messages; runs then move
  // on only through finishRun and engineEnded.
  if (!port) return true;
  port->setObserver(kQarvMsgStartScript, [this](const std::optional<PlistValue>&, const PeerCredentials& sender) {
    // The engine's reply is the new record as a plist, or empty when no record could be made.
    return fromCurrentEngine(sender, kQarvMsgStartScript) ? startScript(sender) : std::nullopt;
  });
  port->setObserver(
      kQarvMsgAddLogEntry,
      [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) -> std::optional<PlistValue> {
        if (fromCurrentEngine(sender, kQarvMsgAddLogEntry)) addLogEntry(argument);
        return std::nullopt;
      });
  port->setObserver(
      kQarvMsgStopScriptWithResults,
      [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) -> std::optional<PlistValue> {
        if (!fromCurrentEngine(sender, kQarvMsgStopScriptWithResults)) return std::nullopt;
        // Results without a current record are ignored here; the path in finishRun that makes a
        // missing record serves callers who hand results in directly.
        if (!current_) {
          SystemLog::write("results of a run that never announced its start are ignored");
          return std::nullopt;
        }
        const auto& running = *QarvDaemonScriptEngine::sharedInstance().runningScript();
        // The script and preview flag come from the engine's running script, not from the message;
        // a missing or non-dictionary argument finishes the run with empty results.
        finishRun(running.script, running.preview, argument && argument->isDict() ? argument->dict() : PlistDict{});
        return std::nullopt;
      });
  port->setObserver(
      kQarvMsgSaveCurrentScriptExecution,
      [this](const std::optional<PlistValue>&, const PeerCredentials& sender) -> std::optional<PlistValue> {
        if (fromCurrentEngine(sender, kQarvMsgSaveCurrentScriptExecution)) saveCurrentScriptExecution();
        return std::nullopt;
      });
  return true;
}

bool QarvDaemonLogsManager::fromCurrentEngine(const PeerCredentials& sender, int messageId) const {
  auto& engine = QarvDaemonScriptEngine::sharedInstance();
  // True only while a run is in progress and the sender's pid is the engine's pid; any other
  // sender is logged with the message id and its pid.
  if (engine.runningScript() && engine.enginePid() == sender.pid) return true;
  SystemLog::write("message " + std::to_string(messageId) + " from pid " + std::to_string(sender.pid) +
                   " ignored: it is not the engine of the run in progress");
  return false;
}

std::optional<PlistValue> QarvDaemonLogsManager::startScript(const PeerCredentials&) {
  // runningScript() is non-null here because fromCurrentEngine has just checked it.
  startRecord(QarvDaemonScriptEngine::sharedInstance().runningScript()->script);
  if (!current_) return std::nullopt;
  return current_->toPlist();
}

void QarvDaemonLogsManager::startRecord(const RegisteredScript& registered) {
  stopSaveTimer();
  // Any earlier record is dropped without a save and its timer removed, so a second start always
  // begins a fresh record.
  current_.reset();
  std::string error;
  std::unique_ptr<QarvScript> script = QarvScript::scriptWithURL(registered.path, &error);
  // If the script cannot be loaded, current_ stays empty, so the start reply is empty, entries are
  // ignored and finishRun tries again.
  if (!script) {
    SystemLog::write("no run log for " + registered.path + ": " + error);
    return;
  }
  current_ = std::make_unique<QarvScriptExecution>(*script, logsFolder_, now());
  // Saved as soon as this request is answered, so the run has its log bundle (and the script
  // something to point at) however soon it ends, while the engine goes on without waiting for
  // the disk.
  loop_->post([this] { saveCurrentScriptExecution(); });
  // The timer's first save comes one period after the start, then one each period until
  // stopSaveTimer.
  const auto period = QarvDaemonEnvironment::timerDelay(kSavePeriod);
  saveTimer_ = loop_->addRepeatingTimer(period, period, [this] { saveCurrentScriptExecution(); });
}

void QarvDaemonLogsManager::addLogEntry(const std::optional<PlistValue>& argument) {
  // Entries with no record or no argument are dropped silently.
  if (!current_ || !argument) return;
  try {
    current_->addLogEntry(QarvScriptLogEntry::fromPlist(*argument, "log entry"));
  } catch (const std::exception& e) {
    SystemLog::write(std::string("a log entry of the engine is unreadable: ") + e.what());
  }
}

void QarvDaemonLogsManager::saveCurrentScriptExecution() {
  if (!current_) return;
  try {
    // Save failures are logged and not passed on, because this runs from the timer, from a posted
    // task and from message handlers.
    current_->save();
  } catch (const std::exception& e) {
    SystemLog::write(std::string("Exception while saving current Execution: ") + e.what());
  }
}

void QarvDaemonLogsManager::finishRun(const RegisteredScript& script, bool preview, PlistDict results) {
  // The run records get the results first, even when no log record can be made below.
  if (auto* records = QarvDaemonManager::sharedInstance<QarvDaemonRunRecords>())
    records->resultsCame(script.path, results);
  if (!current_) startRecord(script);
  // This also removes a timer that startRecord has just added when the record was made here.
  stopSaveTimer();
  if (!current_) return;
  // A record whose first save has not come yet (the engine never announced its run, or ended
  // right after) is saved now, so that its results name its log bundle.
  if (current_->bundlePath().empty()) saveCurrentScriptExecution();
  // Moving the record out empties current_, so a still-queued posted save or timer firing does
  // nothing and the next start begins fresh.
  std::unique_ptr<QarvScriptExecution> record = std::move(current_);
  const PlistDate endDate = now();
  auto* preferences = QarvDaemonManager::sharedInstance<QarvDaemonPreferencesManager>();
  if (preferences) preferences->recordLastResult(script, lastResultOf(*record, results, endDate, preview));
  // The reminder date is touched only for non-preview runs whose owner has a positive
  // "reminderDayInterval": 7 sets "lastReminderDate", while 0 or a missing key leaves it alone.
  if (preferences && !preview) {
    PlistDict& user = preferences->preferencesForUser(script.owner);
    auto interval = user.find("reminderDayInterval");
    if (interval != user.end() && interval->second.integerOr(0) > 0) {
      user["lastReminderDate"] = now();
      preferences->notifyChange();
      preferences->writeToDisk();
    }
  }
  startAfterRunWork(std::move(record), script, std::move(results), endDate);
}

void QarvDaemonLogsManager::startAfterRunWork(std::unique_ptr<QarvScriptExecution> record,
                                              const RegisteredScript& script, PlistDict results, PlistDate endDate) {
  // Finished threads are joined first, so workers_ keeps only threads that may still be running
  // plus the new one.
  reapAfterRunWork();
  QarvDaemonAfterRunWork::Run run;
  run.record = std::move(record);
  run.script = script;
  run.results = std::move(results);
  run.endDate = endDate;
  run.logsFolder = logsFolder_;
  run.stateFolder = QarvDaemonEnvironment::current().paths().stateFolder();
  // The worker gets copies: preferences are read and changed on the main thread only.
  if (auto* preferences = QarvDaemonManager::sharedInstance<QarvDaemonPreferencesManager>()) {
    // With no preferences manager, userSettings and reportErrors keep Run's own defaults.
    run.userSettings = preferences->preferencesForUser(script.owner);
    auto disabled = preferences->preferences().find(kDisableErrorReportingKey);
    // Errors are reported unless the key exists and reads as true: a missing key or false gives
    // true.
    run.reportErrors = disabled == preferences->preferences().end() || !disabled->second.boolOr(false);
  }
  auto queueError = [](uid_t owner, const QarvError& error) {
    if (auto* alerts = QarvDaemonManager::sharedInstance<QarvAlertManager>()) alerts->displayError(error, owner);
  };
  // The bus stays null when notifications cannot be had; the after-run work is started anyway.
  NotificationCenter* bus = nullptr;
  try {
    bus = &QarvDaemonEnvironment::current().notifications();
  } catch (const std::exception& e) {
    SystemLog::write(std::string("the end of the run is not announced: ") + e.what());
  }
  auto work = std::make_shared<QarvDaemonAfterRunWork>(std::move(run), *loop_, bus, std::move(queueError));
  // The flag is shared between the thread and workers_, so reapAfterRunWork can join only threads
  // that are done without blocking the main thread.
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([work, done] {
                        work->run();
                        done->store(true);
                      }),
                      done});
}

void QarvDaemonLogsManager::reapAfterRunWork() {
  std::erase_if(workers_, [](Worker& worker) {
    // Unfinished workers stay in the list; join() here returns at once because the thread has
    // already set its flag.
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
}

void QarvDaemonLogsManager::waitForAfterRunWork() {
  // Blocks until each after-run thread finishes, however long its work takes.
  for (Worker& worker : workers_) worker.thread.join();
  workers_.clear();
}

void QarvDaemonLogsManager::engineEnded() {
  stopSaveTimer();
  // With no record this only removes the timer.
  if (!current_) return;
  SystemLog::write("the engine ended without sending the results of its run; the run's log is kept without them");
  saveCurrentScriptExecution();
  current_.reset();
}

void QarvDaemonLogsManager::stopSaveTimer() {
  // 0 means no timer, so calling this twice is harmless.
  if (saveTimer_) loop_->remove(saveTimer_);
  saveTimer_ = 0;
}
