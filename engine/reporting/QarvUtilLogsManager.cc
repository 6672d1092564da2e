/*
 * Sends the run log to the daemon. The constructor announces the run with an encoded copy of the
 * script that has its credentials removed, and then publishes itself as the shared instance.
 * logAction records every unresolved conflict and then sends one log entry for each action that
 * shouldLog accepts. Both results writers build one dictionary from statistics, filtersInfo, run
 * warnings and recorded conflicts, and hand it to stopScriptWithResults. Each failure to reach the
 * daemon is caught and written to the system log.
 */
#include "QarvUtilLogsManager.h"

#include <unistd.h>

#include "QarvDaemonCommunicationManager.h"
#include "QarvObjectAction.h"
#include "QarvRunWarnings.h"
#include "QarvScript.h"
#include "QarvScriptArchive.h"
#include "QarvScriptLogEntry.h"
#include "QarvUtilStatistics.h"
#include "SystemLog.h"

namespace {

// Set at the end of the constructor and cleared by the destructor only while it still points to
// that manager.
std::atomic<QarvUtilLogsManager*> sSharedInstance{nullptr};

// A missing key counts as off. A present value is read with boolOr, using false as the fallback.
bool preference(const PlistDict& preferences, const char* key) {
  auto found = preferences.find(key);
  return found != preferences.end() && found->second.boolOr(false);
}

// Seconds since the Unix epoch as a double, for PlistDate::fromUnix.
double wallClockNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> urlOf(QarvFSObjectInfo* item) {
  if (!item) return std::nullopt;
  return item->copyURLEvenIfNotValid();
}

}  // namespace

QarvUtilLogsManager::QarvUtilLogsManager(QarvDaemonCommunicationManager& daemon, const QarvScript& script,
                                         const PlistDict& userPreferences, const QarvUtilStatistics* statistics)
    : daemon_(daemon),
      statistics_(statistics),
      filtersInfo_{{"euid", static_cast<std::int64_t>(geteuid())},
                   {"script_uid", static_cast<std::int64_t>(script.uid())}},
      logSuccessfullOperations_(preference(userPreferences, "logSuccessfullOperations")),
      logSuccessfullDeleteOperations_(preference(userPreferences, "logSuccessfullDeleteOperations")),
      logIgnoredFiles_(preference(userPreferences, "logIgnoredFiles")) {
  // The daemon keeps what it is sent in the run's record: no credentials go there.
  PlistValue announced(QarvScriptArchive::encode(script));
  // Credentials are removed from the encoded copy only; the script itself keeps them.
  QarvScriptArchive::removeCredentials(announced);
  // A failed announcement is only logged, so the run goes on and this manager is still
  // constructed.
  try {
    daemon_.startScript(announced);
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot tell the daemon that the run started: ") + failure.what());
  }
  sSharedInstance = this;
}

QarvUtilLogsManager::~QarvUtilLogsManager() {
  QarvUtilLogsManager* self = this;
  // If a later manager has replaced this one as the shared instance, the compare fails and that
  // newer one stays shared.
  sSharedInstance.compare_exchange_strong(self, nullptr);
}

QarvUtilLogsManager* QarvUtilLogsManager::sharedInstance() { return sSharedInstance; }

bool QarvUtilLogsManager::shouldLog(const QarvObjectAction& action) const {
  const QarvCopyObjectException* error = action.getError();
  if (error) {
    const QarvErrorNumber number = error->getQarvErrorCode();
    // Errors from QarvErrorExcludedByFilters to QarvErrorExcludedBySystem, inclusive, are items
    // left out. They are logged only with logIgnoredFiles_, while every other error is always
    // logged.
    const bool leftOut = number >= QarvErrorExcludedByFilters && number <= QarvErrorExcludedBySystem;
    return !leftOut || logIgnoredFiles_;
  }
  return logSuccessfullOperations_ || (logSuccessfullDeleteOperations_ && action.isDelete());
}

void QarvUtilLogsManager::logAction(const QarvObjectAction& action) {
  std::optional<std::string> source = urlOf(action.getInfoLeft());
  // Conflicts are recorded before the shouldLog filter, so the results list them even when their
  // action is not logged. Each missing URL is simply left out of the dictionary.
  if (action.getError() && action.getError()->getQarvErrorCode() == QarvErrorConflictUnresolved) {
    PlistDict conflict;
    if (source) conflict["source"] = *source;
    if (std::optional<std::string> destination = urlOf(action.getInfoRight())) conflict["destination"] = *destination;
    std::lock_guard lock(conflictsLock_);
    undecidedConflicts_.push_back(std::move(conflict));
  }
  if (!shouldLog(action)) return;
  try {
    std::optional<QarvError> error;
    if (action.getError()) error = action.getError()->copyError();
    QarvScriptLogEntry entry(action.getTypeId(), source, urlOf(action.getInfoRight()), std::move(error),
                             PlistDate::fromUnix(wallClockNow()));
    daemon_.addLogEntry(entry.toPlist());
  } catch (const std::exception& failure) {
    // When the action has no source URL, the message ends with an empty name.
    SystemLog::write(std::string("Cannot add an action to the log: ") + failure.what() + " - " + source.value_or(""));
  }
}

void QarvUtilLogsManager::writeSuccessfulResults() { sendResults(results()); }

void QarvUtilLogsManager::writeExceptionResults(const QarvCopyObjectException& exception) {
  PlistDict dict = results();
  // The results are the same as for a successful run, plus the ending error under "Error".
  dict["Error"] = exception.copyError().toPlist();
  sendResults(dict);
}

PlistDict QarvUtilLogsManager::results() const {
  // Without statistics the dictionary starts empty.
  PlistDict dict = statistics_ ? statistics_->copyPropertyListValue() : PlistDict{};
  dict["filtersInfo"] = filtersInfo_;
  if (std::vector<std::string> warnings = QarvRunWarnings::shared().all(); !warnings.empty())
    dict["warnings"] = PlistArray(warnings.begin(), warnings.end());
  std::lock_guard lock(conflictsLock_);
  // Taking the lock here keeps the array from growing while it is copied for an action accounted
  // concurrently.
  if (!undecidedConflicts_.empty()) dict["undecidedConflicts"] = undecidedConflicts_;
  return dict;
}

void QarvUtilLogsManager::sendResults(const PlistDict& results) {
  try {
    daemon_.stopScriptWithResults(results);
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot send the run's results to the daemon: ") + failure.what());
  }
}
