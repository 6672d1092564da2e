/*
 * Prints, for each registered script the daemon lists, its name, kind and path and its next run
 * from its scheduling options. It adds why a run that starts by itself would wait now, and the
 * last result stored in the caller's own preferences, keyed by script path. A script whose file no
 * longer loads is skipped without a message.
 */
#include "StovaneListCommand.h"

#include <ctime>
#include <ostream>

#include "QarvScheduledRunWait.h"
#include "QarvScript.h"
#include "StovaneDaemonConnection.h"

StovaneListCommand::StovaneListCommand(CLI::App& app) {
  command_ = app.add_subcommand("list", "List your registered scripts with their next and last runs");
}

int StovaneListCommand::execute(std::ostream& out, std::ostream& err) {
  StovaneDaemonConnection connection;
  if (!connection.connect(err)) return 1;
  const PlistDict own = connection.ownPreferences();
  const auto scripts = connection.registeredScripts();
  if (scripts.empty()) {
    out << "no registered scripts (add one with: stovane register FILE)\n";
    return 0;
  }
  // The last-results entry is looked up once; when it is absent every script shows "never".
  auto results = own.find(StovaneDaemonConnection::kLastResultsKey);
  for (const auto& entry : scripts) {
    std::string error;
    std::unique_ptr<QarvScript> script = QarvScript::scriptWithURL(entry.path, &error);
    if (!script) continue;  // changed since it was listed
    const PlistValue* result = results != own.end() ? results->second.find(entry.path) : nullptr;
    out << script->name() << " (" << script->kindName() << ")  " << entry.path << "\n"
        << "  next run: " << nextRun(*script) << "\n";
    if (std::optional<std::string> why = waiting(*script, connection.paths().mode()))
      out << "  waiting: it " << *why << " (stovane schedule --when-logged-out lets it run then)\n";
    out << "  last run: " << lastRun(result) << "\n";
  }
  return 0;
}

std::string StovaneListCommand::nextRun(const QarvScript& script) {
  const QarvSchedulingOptions* scheduling = script.schedulingOptions();
  std::string when;
  if (scheduling && scheduling->schedulingEnabled) {
    // A schedule that is enabled but has no next execution adds no time.
    if (auto next = scheduling->nextExecution()) when = localTime(*next);
  }
  // With both set the text reads "<time>, and when its volume is mounted"; with neither it is "not
  // scheduled".
  if (scheduling && scheduling->autoexecuteEnabled)
    when += when.empty() ? "when its volume is mounted" : ", and when its volume is mounted";
  return when.empty() ? "not scheduled" : when;
}

std::optional<std::string> StovaneListCommand::waiting(const QarvScript& script, Paths::Mode daemonMode) {
  const QarvSchedulingOptions* scheduling = script.schedulingOptions();
  // The daemon mode's waiting reason is asked only for scripts that can start without the user, so
  // a script run only by hand never shows a waiting line.
  const bool startsByItself =
      scheduling && ((scheduling->schedulingEnabled && scheduling->nextExecution()) || scheduling->autoexecuteEnabled);
  return startsByItself ? QarvScheduledRunWait::reasonUnder(daemonMode, script) : std::nullopt;
}

std::string StovaneListCommand::lastRun(const PlistValue* result) {
  // A result that is missing or not a dictionary reads "never". Missing fields fall back to
  // defaults, so an empty dictionary reads "(no date), completed with 0 errors".
  if (!result || !result->isDict()) return "never";
  const PlistValue* date = result->find("date");
  std::string text = date && date->isDate() ? localTime(date->date()) : "(no date)";
  if (result->get("preview", false).boolOr(false)) text += ", preview";
  // A non-zero error code shows the failure text and code instead of the error count.
  const std::int64_t code = result->get("error", std::int64_t{0}).integerOr(0);
  if (code != 0) {
    text += ", failed: " + result->get("errorDescription", "").stringOr("") + " (error " + std::to_string(code) + ")";
  } else {
    text += ", completed with " + std::to_string(result->get("numberOfErrors", std::int64_t{0}).integerOr(0)) +
            " errors";
  }
  return text;
}

std::string StovaneListCommand::localTime(PlistDate date) {
  // The cast drops the fraction of a second; %Z adds the local zone's abbreviation.
  const std::time_t t = static_cast<std::time_t>(date.toUnix());
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %Z", &local);
  return buffer;
}
