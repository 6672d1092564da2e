/*
 * Records one run of a script and keeps it as a bundle folder. The constructor takes a copy of the
 * script's archive with its credentials removed. During the run, addLogEntry and finishWithValues
 * fill in the record. save makes the bundle on its first call and writes the entries before the
 * description. load does the reverse: it reads the description and, when asked, the entries, and
 * it prefixes format errors with the file's path. The text, HTML and CSV exports are all built
 * from the same fields. The outcome comes from endDate_ and the results' "Error", the figures and
 * warnings come from results_, and the listed problems are the entries that count as errors.
 */
#include "QarvScriptExecution.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "PlistFile.h"
#include "QarvPlistReader.h"
#include "QarvScript.h"
#include "QarvScriptArchive.h"
#include "QarvScriptFormatError.h"
#include "Url.h"

namespace {

// Turns the date into the machine's local time and then formats it with strftime, so two machines
// in different time zones name and report the same run differently.
std::string formatted(PlistDate date, const char* format) {
  std::time_t t = static_cast<std::time_t>(date.toUnix());
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

// A script name made fit for a folder name: no "/", no control characters, no leading ".".
std::string bundleSafeName(const std::string& name) {
  std::string safe;
  // Each "/", each control byte below 0x20 and DEL become "-". For example, "Photos/2024" becomes
  // "Photos-2024". Bytes of 0x80 and above pass through unchanged, so UTF-8 letters survive.
  for (unsigned char c : name) safe += (c == '/' || c < 0x20 || c == 0x7F) ? '-' : static_cast<char>(c);
  while (!safe.empty() && safe.front() == '.') safe.erase(safe.begin());
  // Removing every leading dot can leave nothing, as with "..", and then the name falls back to
  // "Script". Longer names are cut to their first 200 bytes.
  return safe.empty() ? "Script" : safe.substr(0, 200);
}

std::string csvField(const std::string& value) {
  // A field with no comma, quote or line break is written bare. Any other field is wrapped in
  // quotes with each quote doubled, so a"b,c becomes "a""b,c".
  if (value.find_first_of(",\"\n\r") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string htmlEscaped(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  // The text is escaped in one pass, one character at a time, so the "&" of an added "&lt;" is
  // never escaped again.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Between the whole seconds the report shows, so that a report made from the stored record (whose
// dates keep whole seconds) reads the same as one made before it was stored.
std::string duration(PlistDate start, PlistDate end) {
  // Example: a start at 10.9 s and an end at 322.1 s floor to 322 - 10 = 312. That prints "5 min
  // 12 s", because 312 / 60 = 5 and 312 % 60 = 12. A total of 3725 prints "1 h 2 min 5 s".
  const double seconds = std::floor(end.sinceReference) - std::floor(start.sinceReference);
  // An end before the start is clamped to 0 and prints "0 s".
  auto total = static_cast<long long>(seconds < 0 ? 0 : seconds);
  std::ostringstream out;
  if (total >= 3600) out << total / 3600 << " h ";
  if (total >= 60) out << (total % 3600) / 60 << " min ";
  out << total % 60 << " s";
  return out.str();
}

}  // namespace

QarvScriptExecution::QarvScriptExecution(const QarvScript& script, const std::string& logsFolder, PlistDate startDate)
    : logsFolder_(logsFolder),
      scriptName_(script.name()),
      scriptFilePath_(script.scriptFilePath()),
      scriptKind_(script.kindName()),
      startDate_(startDate) {
  // An owner uid of -1 means the script has no owner. scriptOwner_ then stays empty, and toPlist
  // leaves out "scriptOwner".
  if (script.fileOwnerUid() != static_cast<uid_t>(-1)) scriptOwner_ = script.fileOwnerUid();
  PlistValue stored = QarvScriptArchive::encode(script);
  // Credentials are removed before the copy is kept, so neither the saved Description nor script()
  // carries a password.
  QarvScriptArchive::removeCredentials(stored);
  storedScript_ = std::move(stored.dict());
}

std::unique_ptr<QarvScriptExecution> QarvScriptExecution::load(const std::string& bundlePath, bool withEntries) {
  const std::string description = bundlePath + "/" + kDescriptionFile;
  PlistValue stored = PlistFile::read(description);
  // bundlePath_ is set here so that a later save() rewrites this same bundle instead of making a
  // new one.
  std::unique_ptr<QarvScriptExecution> record(new QarvScriptExecution());
  record->bundlePath_ = bundlePath;
  try {
    QarvPlistReader reader(QarvPlistReader::requireDict(stored, "run record"), "");
    if (reader.string("$class", "") != kClassName) throw QarvScriptFormatError("not a run record");
    const PlistDict* script = reader.optionalDict("script");
    if (!script) throw QarvScriptFormatError("script: missing");
    record->storedScript_ = *script;
    record->scriptName_ = reader.string("scriptName", "");
    record->scriptFilePath_ = reader.string("scriptFilePath", "");
    record->scriptKind_ = reader.string("scriptKind", "");
    if (reader.has("scriptOwner"))
      record->scriptOwner_ = static_cast<uid_t>(reader.integerIn("scriptOwner", 0, 0, UINT32_MAX - 1));
    std::optional<PlistDate> start = reader.optionalDate("startDate");
    if (!start) throw QarvScriptFormatError("startDate: missing");
    record->startDate_ = *start;
    record->endDate_ = reader.optionalDate("endDate");
    if (const PlistDict* results = reader.optionalDict("results")) record->results_ = *results;
    // The count is taken as stored, not recounted from the entries, so a record loaded without its
    // entries still reports it.
    record->numberOfErrors_ = static_cast<std::size_t>(reader.integerIn("numberOfErrors", 0, 0, INT64_MAX));
  } catch (const QarvScriptFormatError& e) {
    // Every format error raised above is thrown again with the Description's path in front of it.
    // Errors from PlistFile::read come from outside this try and are not prefixed here.
    throw QarvScriptFormatError(description + ": " + e.what());
  }
  if (withEntries) {
    const std::string entriesPath = bundlePath + "/" + kEntriesFile;
    PlistValue entries = PlistFile::read(entriesPath);
    if (!entries.isArray()) throw QarvScriptFormatError(entriesPath + ": expected an array of log entries");
    // Each entry is named by its index, for example ".../Entries[3]", so an error message points
    // to the damaged entry.
    for (std::size_t i = 0; i < entries.array().size(); ++i)
      record->entries_.push_back(
          QarvScriptLogEntry::fromPlist(entries.array()[i], entriesPath + "[" + std::to_string(i) + "]"));
  }
  return record;
}

void QarvScriptExecution::addLogEntry(QarvScriptLogEntry entry) {
  // Only entries that count as errors raise the count. Entries for items left out are kept but not
  // counted.
  if (entry.countsAsError()) ++numberOfErrors_;
  entries_.push_back(std::move(entry));
}

void QarvScriptExecution::finishWithValues(PlistDict results, PlistDate endDate) {
  // Each call replaces the earlier results and end date; nothing is merged.
  results_ = std::move(results);
  endDate_ = endDate;
}

void QarvScriptExecution::makeBundle() {
  const std::string base =
      logsFolder_ + "/" + bundleSafeName(scriptName_) + " " + formatted(startDate_, "%Y-%m-%d %H-%M-%S");
  // Tries the base name, then base " 2", " 3" and so on up to " 999". mkdir both claims a name and
  // fails with EEXIST when the name is taken, so two runs started in the same second get separate
  // bundles. Any other failure stops the search at once.
  for (int attempt = 1; attempt < 1000; ++attempt) {
    std::string candidate = base + (attempt == 1 ? "" : " " + std::to_string(attempt)) + kBundleExtension;
    if (mkdir(candidate.c_str(), 0700) == 0) {
      bundlePath_ = candidate;
      return;
    }
    if (errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), candidate + ": making the run log folder");
  }
  // Reached only when all 999 names already exist.
  throw std::system_error(EEXIST, std::generic_category(), base + kBundleExtension + ": no free run log name");
}

void QarvScriptExecution::save() {
  // The first save makes the bundle. Later saves overwrite the same two files in it.
  if (bundlePath_.empty()) makeBundle();
  PlistArray entries;
  entries.reserve(entries_.size());
  for (const QarvScriptLogEntry& entry : entries_) entries.push_back(entry.toPlist());
  // The entries first: a description always finds its entries complete.
  PlistFile::write(bundlePath_ + "/" + kEntriesFile, entries, PlistFormat::Binary, 0600);
  PlistFile::write(bundlePath_ + "/" + kDescriptionFile, toPlist(), PlistFormat::Xml, 0600);
}

// Both URLs are empty strings until the first save gives the record a bundle.
std::string QarvScriptExecution::bundleURL() const {
  return bundlePath_.empty() ? std::string() : Url::fromPath(bundlePath_).toString();
}

std::string QarvScriptExecution::descriptionURL() const {
  return bundlePath_.empty() ? std::string() : Url::fromPath(bundlePath_ + "/" + kDescriptionFile).toString();
}

std::unique_ptr<QarvScript> QarvScriptExecution::script() const { return QarvScriptArchive::decode(storedScript_); }

std::optional<QarvError> QarvScriptExecution::fatalErrorIn(const PlistDict& results) {
  // A run failed exactly when its results hold "Error". Without that key the run counts as
  // completed.
  auto it = results.find("Error");
  if (it == results.end()) return std::nullopt;
  try {
    return QarvError::fromPlist(it->second);
  } catch (const PlistError&) {
    // A results dictionary whose error cannot be read still says the run failed.
    return QarvError::errorWithNumber(QarvErrorOperationFailed);
  }
}

PlistValue QarvScriptExecution::toPlist() const {
  // results and numberOfErrors are always written, even when empty or zero. endDate and
  // scriptOwner are written only when set, matching the optional reads in load.
  PlistDict dict{{"$class", kClassName},      {"script", storedScript_},
                 {"scriptName", scriptName_}, {"scriptFilePath", scriptFilePath_},
                 {"scriptKind", scriptKind_}, {"startDate", startDate_},
                 {"results", results_},       {"numberOfErrors", static_cast<std::int64_t>(numberOfErrors_)}};
  if (endDate_) dict["endDate"] = *endDate_;
  if (scriptOwner_) dict["scriptOwner"] = static_cast<std::int64_t>(*scriptOwner_);
  return dict;
}

std::string QarvScriptExecution::exportInFormat(int format) const {
  if (format == 0) return htmlReport();
  if (format == 1) return textReport();
  throw std::invalid_argument("run log export: unknown format " + std::to_string(format));
}

std::string QarvScriptExecution::outcomeText() const {
  std::optional<QarvError> fatal = fatalError();
  // An unfinished run reads "still running" whatever its results hold, because the end date is
  // checked before the error.
  if (!endDate_) return "still running";
  if (!fatal) return "completed";
  if (fatal->code() == QarvErrorStoppedByUser) return "stopped by the user";
  return "failed: " + fatal->localizedDescription() + " (error " + std::to_string(fatal->code()) + ")";
}

std::vector<std::pair<std::string, std::string>> QarvScriptExecution::resultFigures() const {
  std::vector<std::pair<std::string, std::string>> figures;
  // Values are taken in the dictionary's iteration order. Only strings, booleans, integers and
  // reals become figures; arrays such as "warnings" and values of other types are left out. A real
  // like 1.5 prints as "1.500000".
  for (const auto& [key, value] : results_) {
    if (value.isString())
      figures.emplace_back(key, value.string());
    else if (value.isBool())
      figures.emplace_back(key, value.boolean() ? "yes" : "no");
    else if (value.isInteger())
      figures.emplace_back(key, std::to_string(value.integer()));
    else if (value.isReal())
      figures.emplace_back(key, std::to_string(value.real()));
  }
  return figures;
}

std::vector<std::string> QarvScriptExecution::warnings() const {
  std::vector<std::string> texts;
  auto found = results_.find("warnings");
  // A missing "warnings" key, or one that is not an array, gives no warnings. Non-string items in
  // the array are skipped.
  if (found == results_.end() || !found->second.isArray()) return texts;
  for (const PlistValue& text : found->second.array())
    if (text.isString()) texts.push_back(text.string());
  return texts;
}

std::string QarvScriptExecution::textReport() const {
  std::ostringstream out;
  out << "Script:  " << scriptName_ << " (" << scriptKind_ << ")\n";
  out << "Started: " << formatted(startDate_, "%Y-%m-%d %H:%M:%S %Z") << "\n";
  if (endDate_)
    out << "Ended:   " << formatted(*endDate_, "%Y-%m-%d %H:%M:%S %Z") << " ("
        << duration(startDate_, *endDate_) << ")\n";
  out << "Result:  " << outcomeText() << "\n";
  out << "Errors:  " << numberOfErrors_ << "\n";
  for (const auto& [key, value] : resultFigures()) out << "  " << key << ": " << value << "\n";
  const std::vector<std::string> cautions = warnings();
  if (!cautions.empty()) out << "\nWarnings:\n";
  for (const std::string& text : cautions) out << "  " << text << "\n";
  // The "Problems" heading is printed once, before the first entry that counts as an error, and
  // not at all if there is none.
  bool heading = false;
  for (const QarvScriptLogEntry& entry : entries_) {
    if (!entry.countsAsError()) continue;
    if (!heading) out << "\nProblems:\n";
    heading = true;
    // error() is always present here, because countsAsError returns true only for entries that
    // carry an error.
    out << "  " << entry.error()->localizedDescription() << " (error " << entry.error()->code() << ")";
    if (entry.sourceURL()) out << "\n    from " << *entry.sourceURL();
    if (entry.destURL()) out << "\n    to   " << *entry.destURL();
    out << "\n";
  }
  return out.str();
}

// The same report as a page of its own; every text that comes from the run (names, URLs, error
// texts, result keys) is escaped, so an item named "<b>" shows as such and never as markup.
std::string QarvScriptExecution::htmlReport() const {
  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" << htmlEscaped(scriptName_)
      << "</title>\n</head>\n<body>\n<h1>" << htmlEscaped(scriptName_) << "</h1>\n<table>\n";
  // The lambda escapes both the label and the value, so result keys taken from the run are escaped
  // as well.
  auto row = [&out](const std::string& label, const std::string& value) {
    out << "<tr><th>" << htmlEscaped(label) << "</th><td>" << htmlEscaped(value) << "</td></tr>\n";
  };
  row("Kind", scriptKind_);
  row("Started", formatted(startDate_, "%Y-%m-%d %H:%M:%S %Z"));
  if (endDate_)
    row("Ended", formatted(*endDate_, "%Y-%m-%d %H:%M:%S %Z") + " (" +
                     duration(startDate_, *endDate_) + ")");
  row("Result", outcomeText());
  row("Errors", std::to_string(numberOfErrors_));
  for (const auto& [key, value] : resultFigures()) row(key, value);
  out << "</table>\n";
  const std::vector<std::string> cautions = warnings();
  if (!cautions.empty()) out << "<h2>Warnings</h2>\n<ul>\n";
  for (const std::string& text : cautions) out << "<li>" << htmlEscaped(text) << "</li>\n";
  if (!cautions.empty()) out << "</ul>\n";
  bool heading = false;
  for (const QarvScriptLogEntry& entry : entries_) {
    if (!entry.countsAsError()) continue;
    // The problems table is opened together with its heading, and it is closed below only when it
    // was opened.
    if (!heading)
      out << "<h2>Problems</h2>\n<table>\n<tr><th>Problem</th><th>Error</th><th>From</th><th>To</th></tr>\n";
    heading = true;
    out << "<tr><td>" << htmlEscaped(entry.error()->localizedDescription()) << "</td><td>" << entry.error()->code()
        << "</td><td>" << htmlEscaped(entry.sourceURL().value_or("")) << "</td><td>"
        << htmlEscaped(entry.destURL().value_or("")) << "</td></tr>\n";
  }
  if (heading) out << "</table>\n";
  out << "</body>\n</html>\n";
  return out.str();
}

std::string QarvScriptExecution::exportEntriesAsCsv() const {
  std::ostringstream out;
  // Every row has six fields. An entry without an error ends with two empty fields.
  out << "date,action,source,destination,error number,error\n";
  for (const QarvScriptLogEntry& entry : entries_) {
    // The action is written as its kind number.
    out << formatted(entry.date(), "%Y-%m-%d %H:%M:%S") << "," << entry.kind() << ","
        << csvField(entry.sourceURL().value_or("")) << "," << csvField(entry.destURL().value_or("")) << ",";
    if (entry.error())
      out << entry.error()->code() << "," << csvField(entry.error()->localizedDescription());
    else
      out << ",";
    out << "\n";
  }
  return out.str();
}
