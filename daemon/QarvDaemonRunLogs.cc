/*
 * Answers the run-log list and single-log messages from the log folder named by the daemon's
 * paths, with both handlers registered on the message port at start. list() walks the folder,
 * keeps only plain bundle names that are real folders, loads each record without its entries and
 * sorts the summaries newest first. show() checks one name, loads the full record and builds the
 * reply from it. Both pass every record through mayRead(), so the current owner of the script file
 * decides access, and a record that cannot be read is logged and left out rather than thrown.
 */
#include "QarvDaemonRunLogs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "QarvDaemonEnvironment.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvScriptExecution.h"
#include "SystemLog.h"

namespace {

// A plain bundle name: no path, no "." or "..", and a run log's extension.
bool isBundleName(const std::string& name) {
  const std::string extension = QarvScriptExecution::kBundleExtension;
  // A leading dot also refuses hidden names. A NUL byte would cut the path short once it is passed
  // through c_str(). The name must be longer than the extension, so a name that is only the
  // extension is refused.
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." &&
         name != ".." && !name.starts_with(".") && name.size() > extension.size() && name.ends_with(extension);
}

// A folder of its own, not a link to one.
bool isRealFolder(const std::string& path) {
  // lstat rather than stat: a symbolic link to a folder reports as a link and is refused, so a
  // bundle is never read through a link.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PlistDict summaryOf(const QarvScriptExecution& record, const std::string& bundle) {
  std::optional<QarvError> fatal = record.fatalError();
  PlistDict summary{{"bundle", bundle},
                    {"scriptName", record.scriptName()},
                    {"scriptFilePath", record.scriptFilePath()},
                    {"startDate", record.startDate()},
                    {"error", static_cast<std::int64_t>(fatal ? fatal->code() : 0)},
                    {"numberOfErrors", static_cast<std::int64_t>(record.numberOfErrors())}};
  if (record.endDate()) summary["endDate"] = *record.endDate();
  // No end date means the run is still going. Otherwise the fatal error and the error count choose
  // the outcome; for example, an end date, no fatal error and 2 errors give "completed with
  // errors".
  if (!record.endDate())
    summary["outcome"] = "running";
  else if (!fatal)
    summary["outcome"] = record.numberOfErrors() ? "completed with errors" : "completed";
  else if (fatal->code() == QarvErrorStoppedByUser)
    summary["outcome"] = "stopped";
  else
    summary["outcome"] = "failed";
  return summary;
}

}  // namespace

bool QarvDaemonRunLogs::initManager() {
  folder_ = QarvDaemonEnvironment::current().paths().logFolder();
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  // Without a message port there is nothing to serve, but the manager still counts as started.
  if (!port) return true;
  port->setObserver(kQarvMsgRunLogs,
                    [this](const std::optional<PlistValue>&, const PeerCredentials& sender) { return list(sender); });
  port->setObserver(kQarvMsgRunLog, [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
    return show(argument, sender);
  });
  return true;
}

bool QarvDaemonRunLogs::mayRead(const QarvScriptExecution& record, const PeerCredentials& sender) {
  if (sender.uid == 0) return true;
  struct stat st {};
  // The owner is read from the script file as it is now, so a log follows a file given to another
  // user. An empty path or a file that is gone fails the test, leaving that log to root alone.
  return !record.scriptFilePath().empty() && stat(record.scriptFilePath().c_str(), &st) == 0 &&
         st.st_uid == sender.uid;
}

std::optional<PlistValue> QarvDaemonRunLogs::list(const PeerCredentials& sender) const {
  // Each run with the time its record was last written: runs started in the same second (the stored
  // dates keep whole seconds) are told apart by it.
  std::vector<std::pair<PlistDict, std::int64_t>> runs;
  std::error_code error;
  // The error_code form never throws. A failure to open or step the folder ends the loop, the runs
  // gathered so far are still answered, and the error is logged afterwards.
  for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!isBundleName(name) || !isRealFolder(entry->path().string())) continue;
    try {
      // Entries are not loaded: the summary needs only the description.
      auto record = QarvScriptExecution::load(entry->path().string(), /*withEntries=*/false);
      struct stat written {};
      stat((entry->path() / QarvScriptExecution::kDescriptionFile).c_str(), &written);
      // Logs the sender may not read are dropped without a log line, unlike unreadable ones.
      if (mayRead(*record, sender))
        runs.emplace_back(summaryOf(*record, name),
                          std::int64_t{written.st_mtim.tv_sec} * 1000000000 + written.st_mtim.tv_nsec);
    } catch (const std::exception& e) {
      SystemLog::write(std::string("a run log is left out of the list: ") + e.what());
    }
  }
  if (error) SystemLog::write("cannot list the run logs in " + folder_ + ": " + error.message());
  // The later start date comes first. Equal dates fall back to the later write time of the
  // description file in nanoseconds; for example, two runs both dated 10:00:00 and written at t+5
  // ns and t+9 ns list the t+9 one first.
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
    const PlistDate first = a.first.at("startDate").date(), second = b.first.at("startDate").date();
    return first != second ? first > second : a.second > b.second;
  });
  PlistArray reply;
  for (auto& [summary, written] : runs) reply.emplace_back(std::move(summary));
  return PlistValue(std::move(reply));
}

std::optional<PlistValue> QarvDaemonRunLogs::show(const std::optional<PlistValue>& argument,
                                                  const PeerCredentials& sender) const {
  std::string name;
  bool csv = false;
  // A bare string is the bundle name, and a dictionary carries "bundle" and an optional "csv". Any
  // other argument leaves the name empty, which isBundleName() refuses.
  if (argument && argument->isString()) {
    name = argument->string();
  } else if (argument && argument->isDict()) {
    name = argument->get("bundle", PlistValue("")).stringOr("");
    csv = argument->get("csv", PlistValue(false)).boolOr(false);
  }
  const std::string who = "uid " + std::to_string(sender.uid);
  if (!isBundleName(name)) {
    SystemLog::write("run log \"" + name + "\" refused for " + who + ": not the name of a run log");
    return std::nullopt;
  }
  const std::string path = folder_ + "/" + name;
  // A missing bundle or a link answers nothing and logs nothing.
  if (!isRealFolder(path)) return std::nullopt;
  std::unique_ptr<QarvScriptExecution> record;
  try {
    record = QarvScriptExecution::load(path);
  } catch (const std::exception& e) {
    SystemLog::write(std::string("cannot read a run log: ") + e.what());
    return std::nullopt;
  }
  // Access is checked only after loading, because the owner comes from the script path stored in
  // the record.
  if (!mayRead(*record, sender)) {
    SystemLog::write("run log " + name + " refused for " + who + ": the script is not theirs");
    return std::nullopt;
  }
  PlistArray entries;
  for (const QarvScriptLogEntry& entry : record->logEntries()) entries.push_back(entry.toPlist());
  PlistDict reply{{"description", record->toPlist()},
                  {"report", record->exportInFormat(1)},
                  {"entries", std::move(entries)}};
  if (csv) reply["csv"] = record->exportEntriesAsCsv();
  return PlistValue(std::move(reply));
}
