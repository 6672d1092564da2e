#pragma once
// The record of one run of a script (its run log): the script as it was when the run started (without its
// credentials), start and end dates, the log entries, and the engine's results. It is kept in a bundle folder
// "<script name> <date>.qrvlogs" inside a logs folder: "Description" holds everything but the entries (so
// listing old logs stays cheap) and "Entries" the entries; both are property lists written atomically with
// mode 0600 in a folder of mode 0700.
// Used by one thread at a time (the daemon's main thread during the run, then its after-run worker).
// save() throws PlistError / std::system_error naming the file; load() also QarvScriptFormatError.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PlistValue.h"
#include "QarvError.h"
#include "QarvScriptLogEntry.h"

class QarvScript;

class QarvScriptExecution {
 public:
  static constexpr const char* kClassName = "QarvScriptExecution";
  static constexpr const char* kBundleExtension = ".qrvlogs";
  static constexpr const char* kDescriptionFile = "Description";
  static constexpr const char* kEntriesFile = "Entries";

  // A record of a run of `script` starting at `startDate`, kept in a new bundle in `logsFolder` (made by the
  // first save).
  QarvScriptExecution(const QarvScript& script, const std::string& logsFolder, PlistDate startDate);
  // The record kept in a bundle; without entries only its description is read.
  static std::unique_ptr<QarvScriptExecution> load(const std::string& bundlePath, bool withEntries = true);

  void addLogEntry(QarvScriptLogEntry entry);
  // Ends the run with the engine's results (statistics, "filtersInfo", "Error" when the run failed).
  void finishWithValues(PlistDict results, PlistDate endDate);
  void save();

  const std::string& bundlePath() const { return bundlePath_; }
  std::string bundleURL() const;
  // The URL a script keeps as its lastExecutionURL.
  std::string descriptionURL() const;
  // The script as it was when the run started, credentials removed.
  std::unique_ptr<QarvScript> script() const;
  const std::string& scriptName() const { return scriptName_; }
  const std::string& scriptFilePath() const { return scriptFilePath_; }
  // The owner of the script's file when the run started (whose run it is); none when the script
  // was not loaded from a file or the record predates the field.
  std::optional<uid_t> scriptOwner() const { return scriptOwner_; }
  PlistDate startDate() const { return startDate_; }
  const std::optional<PlistDate>& endDate() const { return endDate_; }
  const PlistDict& results() const { return results_; }
  // The error that ended the run, from the results' "Error"; none for a run that completed.
  std::optional<QarvError> fatalError() const { return fatalErrorIn(results_); }
  // The same, read from a results dictionary of the engine.
  static std::optional<QarvError> fatalErrorIn(const PlistDict& results);
  // Entries whose error counts (left-out items do not).
  std::size_t numberOfErrors() const { return numberOfErrors_; }
  const std::vector<QarvScriptLogEntry>& logEntries() const { return entries_; }

  // The report of the run: 0 as an HTML page (every text of the run escaped), 1 as plain text.
  // Throws std::invalid_argument for other formats.
  std::string exportInFormat(int format) const;
  // The entries as CSV: date, action kind, source, destination, error number, error text.
  std::string exportEntriesAsCsv() const;

  // The description (everything but the entries), as stored and as sent in messages.
  PlistValue toPlist() const;

 private:
  QarvScriptExecution() = default;
  // "completed", "stopped by the user", "failed: ..." or "still running".
  std::string outcomeText() const;
  // The results' plain values (statistics) as key and text, in key order.
  std::vector<std::pair<std::string, std::string>> resultFigures() const;
  // The warnings about the whole run its results carry ("warnings": texts), in their order.
  std::vector<std::string> warnings() const;
  std::string textReport() const;
  std::string htmlReport() const;
  void makeBundle();

  std::string logsFolder_;
  std::string bundlePath_;
  PlistDict storedScript_;
  std::string scriptName_;
  std::string scriptFilePath_;
  std::string scriptKind_;
  std::optional<uid_t> scriptOwner_;
  PlistDate startDate_;
  std::optional<PlistDate> endDate_;
  PlistDict results_;
  std::vector<QarvScriptLogEntry> entries_;
  std::size_t numberOfErrors_ = 0;
};
