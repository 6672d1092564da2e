/*
 * Implements "stovane log". It lists the caller's runs as the daemon reports them, optionally only
 * one script's, or prints one run's log, picked by its id (--show) or as the first listed run of a
 * script (--last), as text, JSON or CSV. Option conflicts are refused before the daemon is
 * contacted. runs() fetches and filters the list, showRun() fetches and prints one log, and
 * listLine and runText build the text forms.
 */
#include "StovaneLogCommand.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "MessagePortError.h"
#include "QarvScriptLogEntry.h"
#include "StovaneDaemonConnection.h"
#include "StovaneJsonWriter.h"
#include "StovaneListCommand.h"
#include "StovaneProgressFormat.h"
#include "StovaneUsageError.h"

namespace {

// Text from the run (names, URLs, error texts) as it may be shown: line by line through the
// terminal filter when the output is a terminal, as it is otherwise.
std::string shown(const std::string& text, bool terminal) {
  // For example, "a\nb" becomes "a\n" plus "b\n" in the loop, and the extra final newline is then
  // removed. "a\n" keeps its one newline because the text ended with it.
  if (!terminal) return text;
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += StovaneProgressFormat::printable(line) + "\n";
  if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

std::string dateText(const PlistDict& run, const char* key) {
  auto found = run.find(key);
  return found != run.end() && found->second.isDate() ? StovaneListCommand::localTime(found->second.date()) : "-";
}

std::string stringOf(const PlistDict& dict, const char* key) {
  auto found = dict.find(key);
  return found != dict.end() ? found->second.stringOr("") : std::string();
}

// Whether a run belongs to the script the user named: its file, or its name when no such file exists.
bool isOfScript(const PlistDict& run, const std::string& script) {
  std::error_code error;
  // If the existence check itself fails, the error code is set and the script is matched by name.
  // An existing relative path is made absolute and normalised before comparing, so "./x" matches
  // the recorded path of x.
  if (std::filesystem::exists(script, error))
    return stringOf(run, "scriptFilePath") == std::filesystem::absolute(script, error).lexically_normal().string();
  return stringOf(run, "scriptName") == script;
}

}  // namespace

StovaneLogCommand::StovaneLogCommand(CLI::App& app) {
  command_ = app.add_subcommand("log", "List your runs, or print the log of one run");
  command_->add_option("script", script_, "Only the runs of this script (a file or a script's name)");
  auto* show = command_->add_option("--show", show_, "Print the log whose id the list shows");
  auto* last = command_->add_option("--last", last_, "Print the log of the latest run of this script");
  // CLI11 refuses --show together with --last while parsing, before execute runs.
  show->excludes(last);
  command_->add_flag("--json", json_, "Print as JSON");
  command_->add_flag("--csv", csv_, "With --show or --last: print the entries as CSV");
}

std::string StovaneLogCommand::listLine(const PlistDict& run, bool terminal) {
  auto number = [&run](const char* key) {
    auto found = run.find(key);
    return found != run.end() ? found->second.integerOr(0) : 0;
  };
  std::string outcome = stringOf(run, "outcome");
  // The error code is added only to a "failed" outcome; other outcomes show the text alone.
  if (const std::int64_t code = number("error"); code != 0 && outcome == "failed")
    outcome += " (error " + std::to_string(code) + ")";
  const std::int64_t errors = number("numberOfErrors");
  // Columns are separated by two spaces in the order of the header printed in execute, with the id
  // (bundle) last. The script name and id pass through the terminal filter; the other columns are
  // built here.
  return shown(stringOf(run, "scriptName"), terminal) + "  " + dateText(run, "startDate") + "  " +
         dateText(run, "endDate") + "  " + outcome + "  " + std::to_string(errors) +
         (errors == 1 ? " error" : " errors") + "  " + shown(stringOf(run, "bundle"), terminal);
}

std::string StovaneLogCommand::runText(const PlistDict& run, bool terminal) {
  std::string text = shown(stringOf(run, "report"), terminal);
  auto entries = run.find("entries");
  // A missing, non-array or empty entries field all print "Entries: none".
  if (entries == run.end() || !entries->second.isArray() || entries->second.array().empty())
    return text + "\nEntries: none\n";
  text += "\nEntries:\n";
  for (std::size_t i = 0; i < entries->second.array().size(); ++i) {
    const QarvScriptLogEntry entry =
        QarvScriptLogEntry::fromPlist(entries->second.array()[i], "entry " + std::to_string(i + 1));
    std::string line = "  " + StovaneListCommand::localTime(entry.date()) + "  action " + std::to_string(entry.kind());
    if (entry.sourceURL()) line += "  " + *entry.sourceURL();
    if (entry.destURL()) line += " -> " + *entry.destURL();
    if (entry.error())
      line += "  error " + std::to_string(entry.error()->code()) + ": " + entry.error()->localizedDescription();
    text += shown(line, terminal) + "\n";
  }
  return text;
}

std::optional<PlistArray> StovaneLogCommand::runs(StovaneDaemonConnection& connection, const std::string& script,
                                                  std::ostream& err) {
  // A reply that is missing or not an array is reported as an unlisted log, not as an empty list.
  std::optional<PlistValue> reply = connection.daemon().send(kQarvMsgRunLogs);
  if (!reply || !reply->isArray()) {
    err << "stovane: the daemon did not list the run logs\n";
    return std::nullopt;
  }
  PlistArray kept;
  for (const PlistValue& run : reply->array())
    if (run.isDict() && (script.empty() || isOfScript(run.dict(), script))) kept.push_back(run);
  return kept;
}

int StovaneLogCommand::showRun(StovaneDaemonConnection& connection, const std::string& id, std::ostream& out,
                               std::ostream& err) {
  // The csv flag goes to the daemon so it can include a "csv" text in the reply.
  std::optional<PlistValue> reply =
      connection.daemon().send(kQarvMsgRunLog, PlistValue(PlistDict{{"bundle", id}, {"csv", csv_}}));
  if (!reply || !reply->isDict()) {
    err << "stovane: no run log \"" << shown(id, terminal_) << "\" of yours (the list shows the ids)\n";
    return 1;
  }
  if (csv_) {
    out << shown(stringOf(reply->dict(), "csv"), terminal_);
  } else if (json_) {
    PlistDict run = reply->dict();
    // The CSV text is removed from the JSON form because only --csv prints it.
    run.erase("csv");
    out << StovaneJsonWriter::toJson(run) << "\n";
  } else {
    out << runText(reply->dict(), terminal_);
  }
  return 0;
}

int StovaneLogCommand::execute(std::ostream& out, std::ostream& err) {
  // Both usage checks come before connecting, so a bad option never contacts the daemon.
  if (csv_ && show_.empty() && last_.empty()) throw StovaneUsageError("--csv prints one run's entries: add --show ID or --last SCRIPT");
  if ((!show_.empty() || !last_.empty()) && !script_.empty())
    throw StovaneUsageError("name the script with --last, or give --show an id, not both");
  // The terminal filter applies only when writing to the real standard output on a terminal; any
  // other stream gets the text as the daemon sent it.
  terminal_ = &out == &std::cout && isatty(STDOUT_FILENO);
  StovaneDaemonConnection connection;
  if (!connection.connect(err)) return 1;
  try {
    if (!show_.empty()) return showRun(connection, show_, out, err);
    // --last reuses the script filter with its own argument, so the same file-or-name matching
    // picks the runs.
    std::optional<PlistArray> list = runs(connection, last_.empty() ? script_ : last_, err);
    if (!list) return 1;
    if (!last_.empty()) {
      if (list->empty()) {
        err << "stovane: no run of \"" << shown(last_, terminal_) << "\" is logged\n";
        return 1;
      }
      // The first run of the filtered list, in the daemon's order, is the one shown as the latest.
      return showRun(connection, stringOf(list->front().dict(), "bundle"), out, err);
    }
    if (json_) {
      out << StovaneJsonWriter::toJson(PlistValue(*list)) << "\n";
    } else if (list->empty()) {
      out << "no runs logged\n";
    } else {
      out << "script  start  end  outcome  errors  id\n";
      for (const PlistValue& run : *list) out << listLine(run.dict(), terminal_) << "\n";
    }
    return 0;
  } catch (const MessagePortError& e) {
    err << "stovane: the daemon stopped answering: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << "stovane: the run log cannot be read: " << e.what() << "\n";
    return 1;
  }
}
