/*
 * Shows and changes the caller's own settings for what happens after a run, through the daemon.
 * The constructor binds each option to an optional member, and an option left off stays empty.
 * execute() gets the asked-for changes from changes(), merges them into the caller's own
 * preferences entry and saves it. It then reads the entry back, fills in defaults with
 * effective(), reports on stderr each change the daemon did not keep, and prints the result as
 * text or JSON.
 */
#include "StovaneSettingsCommand.h"

#include <ostream>

#include "StovaneDaemonConnection.h"
#include "StovaneJsonWriter.h"

namespace {

// The defaults the daemon goes by for a setting never set.
constexpr std::int64_t kDefaultLogsToKeep = 5;
// Upper bound of the --logs-to-keep range check. CLI11 rejects 0 or a larger count before
// execute() runs.
constexpr std::int64_t kMaxLogsToKeep = 100000;
// Upper bound of the --reminder-days range check, the same way.
constexpr std::int64_t kMaxReminderDays = 3650;

// Limits the yes/no options to exactly "yes" or "no", so changes() can read any value other than
// "yes" as false.
const CLI::IsMember kYesNo({"yes", "no"});

// An absent key gives the fallback. A key that is present is read with boolOr, given the same
// fallback.
bool boolIn(const PlistDict& entry, const char* key, bool fallback) {
  auto found = entry.find(key);
  return found == entry.end() ? fallback : found->second.boolOr(fallback);
}

std::int64_t integerIn(const PlistDict& entry, const char* key, std::int64_t fallback) {
  auto found = entry.find(key);
  return found == entry.end() ? fallback : found->second.integerOr(fallback);
}

// Reads the value as a boolean with no check. Callers pass only values built by effective(), which
// stores the bools returned by boolIn.
const char* yesNo(const PlistValue& value) { return value.boolean() ? "yes" : "no"; }

}  // namespace

// Options the user leaves off keep their std::nullopt, so changes() sends only those that were
// given.
StovaneSettingsCommand::StovaneSettingsCommand(CLI::App& app) {
  command_ = app.add_subcommand("settings", "Show or set what happens after your runs: old logs, calendar, "
                                            "reminders, report mail");
  command_->add_option("--remove-older-logs", removeOlderLogs_, "Remove a script's oldest run logs (yes/no)")
      ->check(kYesNo);
  command_->add_option("--logs-to-keep", logsToKeep_, "How many run logs of each script are kept")
      ->check(CLI::Range(std::int64_t{1}, kMaxLogsToKeep));
  command_->add_option("--calendar", calendar_, "Add each run to your calendar (yes/no)")->check(kYesNo);
  command_->add_option("--reminder", reminder_, "Remind you to back up (yes/no)")->check(kYesNo);
  command_->add_option("--reminder-days", reminderDays_, "Days between reminders")
      ->check(CLI::Range(std::int64_t{1}, kMaxReminderDays));
  command_->add_option("--mail-report", mailReport_, "Mail a report after each run (yes/no; see stovane mail)")
      ->check(kYesNo);
  command_->add_flag("--json", json_, "Print the settings as JSON");
}

// Always returns all six keys, so settings.at(key) in execute() cannot miss a key that changes()
// produced. Example: an empty entry gives removeOlderLogs true, numberOfLogsToKeep 5, the three
// switches false and reminderDayInterval 0.
PlistDict StovaneSettingsCommand::effective(const PlistDict& entry) {
  return PlistDict{{"removeOlderLogs", boolIn(entry, "removeOlderLogs", true)},
                   {"numberOfLogsToKeep", integerIn(entry, "numberOfLogsToKeep", kDefaultLogsToKeep)},
                   {"iCalIntegrationEnabled", boolIn(entry, "iCalIntegrationEnabled", false)},
                   {"reminderEnabled", boolIn(entry, "reminderEnabled", false)},
                   {"reminderDayInterval", integerIn(entry, "reminderDayInterval", 0)},
                   {"mailReportEnabled", boolIn(entry, "mailReportEnabled", false)}};
}

// Example: "--calendar no --logs-to-keep 3" gives {iCalIntegrationEnabled: false,
// numberOfLogsToKeep: 3}, and every other key is left out.
PlistDict StovaneSettingsCommand::changes() const {
  PlistDict changed;
  auto flag = [&](const std::optional<std::string>& option, const char* key) {
    if (option) changed[key] = *option == "yes";
  };
  flag(removeOlderLogs_, "removeOlderLogs");
  if (logsToKeep_) changed["numberOfLogsToKeep"] = *logsToKeep_;
  flag(calendar_, "iCalIntegrationEnabled");
  flag(reminder_, "reminderEnabled");
  if (reminderDays_) changed["reminderDayInterval"] = *reminderDays_;
  flag(mailReport_, "mailReportEnabled");
  return changed;
}

int StovaneSettingsCommand::execute(std::ostream& out, std::ostream& err) {
  StovaneDaemonConnection connection;
  if (!connection.connect(err)) return 1;
  const PlistDict changed = changes();
  // Saves only when some option was given. The merge overwrites just the changed keys, so other
  // keys in the caller's entry are written back as they were read.
  if (!changed.empty()) {
    PlistDict own = connection.ownPreferences();
    for (const auto& [key, value] : changed) own[key] = value;
    connection.saveOwnPreferences(own);
  }
  // What the daemon holds now, so the output never claims a change it did not keep.
  const PlistDict settings = effective(connection.ownPreferences());
  int status = 0;
  for (const auto& [key, value] : changed) {
    // A change counts as kept when the value read back equals the one sent. Each miss sets exit
    // status 1, but printing still goes on.
    if (settings.at(key) == value) continue;
    err << "stovane: the daemon did not keep \"" << key << "\" (see the daemon's log)\n";
    status = 1;
  }
  // The JSON path returns the same status, so a change the daemon dropped still ends with exit 1
  // after printing.
  if (json_) {
    out << StovaneJsonWriter::toJson(settings) << "\n";
    return status;
  }
  out << "remove older logs:  " << yesNo(settings.at("removeOlderLogs")) << "\n"
      << "logs to keep:       " << settings.at("numberOfLogsToKeep").integer() << " per script\n"
      << "calendar:           " << yesNo(settings.at("iCalIntegrationEnabled")) << "\n"
      << "reminder:           " << yesNo(settings.at("reminderEnabled")) << ", every "
      << settings.at("reminderDayInterval").integer() << " days\n"
      << "mail report:        " << yesNo(settings.at("mailReportEnabled")) << "\n";
  return status;
}
