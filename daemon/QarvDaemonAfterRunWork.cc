/*
 * Carries out a finished run's follow-up steps on the work's own thread, with run() calling them
 * in a fixed order over the Run handed over at construction. The script pointer, the save, the
 * calendar event and the mail each catch and log their own failure, so the later steps still run.
 * An exception from the error report or the log pruning skips the remaining steps and is logged by
 * run(). The owner's error is not queued here but posted to the main loop, and notifications are
 * skipped when there is no bus.
 */
#include "QarvDaemonAfterRunWork.h"

#include "PlistCodec.h"
#include "QarvCalendarRunEvent.h"
#include "QarvDaemonCalendarUpdater.h"
#include "QarvDaemonReportMail.h"
#include "QarvDaemonScriptSecrets.h"
#include "QarvDaemonUserHelper.h"
#include "QarvDistributedNotificationNames.h"
#include "QarvError.h"
#include "QarvRunLogPruner.h"
#include "QarvScriptExecution.h"
#include "SystemLog.h"
#include "UserAccount.h"

namespace {

bool settingIs(const PlistDict& settings, const char* key, bool fallback) {
  auto found = settings.find(key);
  // An absent key gives the fallback, and a present one is read with boolOr() under the same
  // fallback. So "removeOlderLogs" defaults to true, while the calendar and the mail default to
  // false.
  return found == settings.end() ? fallback : found->second.boolOr(fallback);
}

UserAccount ownerAccount(uid_t owner) {
  std::optional<UserAccount> user = UserAccount::findByUid(owner);
  // Throws rather than returning an empty account; pointScriptAtLog() catches this and only logs
  // it.
  if (!user) throw std::runtime_error("the script's owner (uid " + std::to_string(owner) + ") is no known user");
  return *user;
}

}  // namespace

QarvDaemonAfterRunWork::QarvDaemonAfterRunWork(Run run, RunLoop& mainLoop, NotificationCenter* bus,
                                               ErrorQueue queueError)
    : run_(std::move(run)), mainLoop_(mainLoop), bus_(bus), queueError_(std::move(queueError)) {}

QarvDaemonAfterRunWork::~QarvDaemonAfterRunWork() = default;

int QarvDaemonAfterRunWork::errorToReport(const QarvScriptExecution& record) {
  if (std::optional<QarvError> fatal = record.fatalError())
    return fatal->code() == QarvErrorStoppedByUser ? 0 : QarvMessageRunFailed;
  // Without a fatal error, a run with 3 item errors reports the item-errors message, and one with
  // 0 reports nothing.
  return record.numberOfErrors() > 0 ? QarvMessageRunHadItemErrors : 0;
}

void QarvDaemonAfterRunWork::run() {
  try {
    // Runs before the record is finished and saved. Its failure is only logged, so the record is
    // still saved.
    pointScriptAtLog();
    // run_.endDate is also the fallback end for the calendar event when the record has no end
    // date.
    run_.record->finishWithValues(std::move(run_.results), run_.endDate);
    saveRecord();
    // Posted after the save attempt, so a reload triggered by it sees whatever was saved.
    post(kQarvAskReloadScriptsLogAfterScriptFinishedNotificationName);
    if (run_.reportErrors) reportErrors();
    if (settingIs(run_.userSettings, "removeOlderLogs", true)) removeOldLogs();
    if (settingIs(run_.userSettings, "iCalIntegrationEnabled", false)) addCalendarEvent();
    if (settingIs(run_.userSettings, "mailReportEnabled", false)) {
      try {
        QarvDaemonReportMail(run_.stateFolder)
            .send(*run_.record, run_.userSettings, run_.script.owner);
      } catch (const std::exception& e) {
        SystemLog::write(std::string("Cannot send log email: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    SystemLog::write(std::string("Exception while performing after script operations: ") + e.what());
  }
  // Written whether or not a step threw, since the outer catch only logs.
  SystemLog::write("after-run work of " + run_.script.path + " done");
}

void QarvDaemonAfterRunWork::pointScriptAtLog() {
  const std::string url = run_.record->descriptionURL();
  try {
    // The run's log is made when the run starts; one that could not be made has nothing to point at.
    if (url.empty()) throw std::runtime_error("the run has no log on disk");
    // A password an older version left in clear text is sealed by this save.
    QarvDaemonUserHelper::run(ownerAccount(run_.script.owner), {"last-execution", run_.script.path, url},
                              QarvDaemonScriptSecrets::sealsForClearPasswords(run_.script.path, run_.script.owner));
  } catch (const std::exception& e) {
    SystemLog::write("cannot point " + run_.script.path + " at its run's log: " + e.what());
  }
}

void QarvDaemonAfterRunWork::saveRecord() {
  try {
    run_.record->save();
  } catch (const std::exception& e) {
    SystemLog::write(std::string("Exception while saving current Execution: ") + e.what());
  }
}

void QarvDaemonAfterRunWork::post(const char* name) {
  // With a null bus the post is skipped silently; a posting failure is only logged.
  if (!bus_) return;
  try {
    bus_->post(name);
  } catch (const std::exception& e) {
    SystemLog::write(std::string("cannot post ") + name + ": " + e.what());
  }
}

void QarvDaemonAfterRunWork::reportErrors() {
  const int number = errorToReport(*run_.record);
  if (number == 0) return;
  const QarvError error = QarvError::errorWithNumber(number, {{"Execution", run_.record->toPlist()}});
  // Preferences belong to the main thread: the queueing is done there.
  mainLoop_.post([queue = queueError_, owner = run_.script.owner, error] { queue(owner, error); });
}

void QarvDaemonAfterRunWork::removeOldLogs() {
  auto found = run_.userSettings.find("numberOfLogsToKeep");
  // An absent key gives kDefaultLogsToKeep, and a present value goes through integerOr() with the
  // same default.
  const std::int64_t keep = found == run_.userSettings.end() ? kDefaultLogsToKeep : found->second.integerOr(kDefaultLogsToKeep);
  // prune() returns how many logs it removed, and the reload notice is posted only when that count
  // is above zero.
  if (QarvRunLogPruner::prune(run_.logsFolder, *run_.record, run_.script.owner, keep) > 0)
    post(kQarvAskReloadScriptsLogNotificationName);
}

void QarvDaemonAfterRunWork::addCalendarEvent() {
  try {
    const std::optional<UserAccount> owner = QarvDaemonCalendarUpdater::calendarOwner(run_.script.owner);
    if (!owner) throw std::runtime_error("uid " + std::to_string(run_.script.owner) + " has no home folder of its own");
    const QarvScriptExecution& record = *run_.record;
    const QarvCalendarRunEvent event = QarvCalendarRunEvent::forRun(
        record.bundleURL(), record.scriptName(), record.startDate(), record.endDate().value_or(run_.endDate),
        record.exportInFormat(1));
    const PlistValue request =
        PlistDict{{"calendar", QarvDaemonCalendarUpdater::calendarPath(*owner)}, {"event", event.toPlist()}};
    // The lock is taken only around the helper call, after the request is built, so the schedule
    // worker waits no longer than the file rewrite.
    std::lock_guard lock(QarvDaemonCalendarUpdater::fileLock());
    QarvDaemonUserHelper::run(*owner, {"run-event"}, PlistCodec::encode(request, PlistFormat::Binary));
  } catch (const std::exception& e) {
    SystemLog::write("Exception " + std::string(e.what()) + " occured while adding the run to iCal");
  }
}
