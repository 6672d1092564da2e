/*
 * Converts run log entries to and from stored dictionaries and decides which ones count as errors.
 * Missing keys fall back to defaults, and only a stored error that cannot be read makes reading
 * fail.
 */
#include "QarvScriptLogEntry.h"

#include "QarvPlistReader.h"
#include "QarvScriptFormatError.h"

QarvScriptLogEntry::QarvScriptLogEntry(std::int64_t kind, std::optional<std::string> sourceURL,
                                       std::optional<std::string> destURL, std::optional<QarvError> error,
                                       PlistDate date)
    : kind_(kind),
      sourceURL_(std::move(sourceURL)),
      destURL_(std::move(destURL)),
      error_(std::move(error)),
      date_(date) {}

QarvScriptLogEntry QarvScriptLogEntry::fromPlist(const PlistValue& stored, const std::string& path) {
  QarvPlistReader reader(QarvPlistReader::requireDict(stored, path), path);
  std::optional<QarvError> error;
  if (const PlistValue* storedError = reader.optionalObject("error")) {
    try {
      error = QarvError::fromPlist(*storedError);
    } catch (const PlistError& e) {
      // The message names the entry's "error" key, for example ".../Entries[2]" followed by the
      // key.
      throw QarvScriptFormatError(reader.pathOf("error") + ": " + e.what());
    }
  }
  return QarvScriptLogEntry(reader.integer("kind", 0), reader.optionalString("sourceURL"),
                            reader.optionalString("destURL"), std::move(error),
                            reader.optionalDate("date").value_or(PlistDate{}));
}

PlistValue QarvScriptLogEntry::toPlist() const {
  PlistDict dict{{"$class", kClassName}, {"kind", kind_}, {"date", date_}};
  if (sourceURL_) dict["sourceURL"] = *sourceURL_;
  if (destURL_) dict["destURL"] = *destURL_;
  if (error_) dict["error"] = error_->toPlist();
  return dict;
}

bool QarvScriptLogEntry::countsAsError() const {
  // An entry without an error never counts. Codes from QarvErrorExcludedByFilters through
  // QarvErrorExcludedBySystem, both ends included, do not count either.
  return error_ && !(error_->code() >= QarvErrorExcludedByFilters && error_->code() <= QarvErrorExcludedBySystem);
}
