/*
 * Runs the schedule subcommand. The constructor registers options whose text the
 * StovaneScheduleText readers check at parse time, and execute() does the rest in order. It checks
 * how the options combine, loads the script, edits its scheduling options through apply() and
 * entry(), and saves the file. It then posts an update on the daemon's bus and prints the
 * schedule, its next run and any warning that the runs would wait for the user. Read and save
 * failures are printed to err and return 1, while combination errors propagate as
 * StovaneUsageError.
 */
#include "StovaneScheduleCommand.h"

#include <ostream>

#include "NotificationCenter.h"
#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvDistributedNotificationNames.h"
#include "QarvScheduledRunWait.h"
#include "QarvScript.h"
#include "RunLoop.h"
#include "StovaneCheckedOption.h"
#include "StovaneScheduleText.h"
#include "StovaneUsageError.h"

namespace {

// Formats a date in local time as YYYY-MM-DD HH:MM followed by the zone abbreviation; the 40-byte
// buffer holds that form.
std::string localText(PlistDate date) {
  const auto seconds = static_cast<std::time_t>(date.toUnix());
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local);
  return text;
}

}  // namespace

StovaneScheduleCommand::StovaneScheduleCommand(CLI::App& app)
    : command_(app.add_subcommand("schedule", "Set when a script runs by itself, and save it in the script file")) {
  command_->add_option("file", file_, "The script file")->required()->check(CLI::ExistingFile);
  command_->add_option("--every", every_, "Repeat every N minutes (m), hours (h), days (d), weeks (w) or months (M)")
      ->check(checkedBy(StovaneScheduleText::interval, "N{m,h,d,w,M}"));
  command_->add_option("--at", at_, "First run at this local time of day, HH:MM (today or tomorrow)")
      ->check(checkedBy([](const std::string& text) { StovaneScheduleText::nextTimeOfDay(text, 0); }, "HH:MM"));
  command_->add_option("--start", start_, "First run at this local date and time, \"YYYY-MM-DD HH:MM\"")
      ->check(checkedBy(StovaneScheduleText::date, "DATE"));
  command_->add_option("--once", once_, "Run once, at this local date and time, \"YYYY-MM-DD HH:MM\"")
      ->check(checkedBy(StovaneScheduleText::date, "DATE"));
  command_->add_flag("--add", add_, "Keep the script's other schedule entries");
  command_->add_flag("--wake", wake_, "Wake the computer for the scheduled runs");
  command_->add_flag("--when-logged-out", whenLoggedOut_, "Also run while the script's user is logged out");
  command_->add_flag("--off", off_, "Stop running the script by itself");
}

void StovaneScheduleCommand::checkCombination() const {
  if (off_) {
    if (!every_.empty() || !once_.empty() || !at_.empty() || !start_.empty() || add_)
      throw StovaneUsageError("--off takes no schedule");
    return;
  }
  // Exactly one of --every and --once must be given, so both or neither is refused, and a bare
  // command with no options fails here.
  if (every_.empty() == once_.empty()) throw StovaneUsageError("give either --every or --once (or --off)");
  if (!once_.empty() && (!at_.empty() || !start_.empty()))
    throw StovaneUsageError("--once gives its own date; --at and --start go with --every");
  if (!at_.empty() && !start_.empty()) throw StovaneUsageError("give --at or --start, not both");
}

QarvSchedulingEntry StovaneScheduleCommand::entry(std::time_t now) const {
  if (!once_.empty()) {
    PlistDate when = StovaneScheduleText::date(once_);
    // A --once date at or before now is refused; a single run is stored as zero units of days at
    // that date.
    if (when.toUnix() <= static_cast<double>(now)) throw StovaneUsageError("--once " + once_ + " is in the past");
    return QarvSchedulingEntry(0, QarvSchedulingEntry::kDays, when);
  }
  auto [units, recurrency] = StovaneScheduleText::interval(every_);
  // Without --at or --start the series begins at the next whole minute.
  PlistDate start = !at_.empty()      ? StovaneScheduleText::nextTimeOfDay(at_, now)
                    : !start_.empty() ? StovaneScheduleText::date(start_)
                                      : PlistDate::fromUnix(static_cast<double>(now - now % 60 + 60));
  QarvSchedulingEntry made(units, recurrency, start);
  // A start in the past keeps its rhythm: the first run is the series' next one from now.
  made.advancePast(PlistDate::fromUnix(static_cast<double>(now)));
  return made;
}

void StovaneScheduleCommand::apply(QarvScript& script) const {
  QarvSchedulingOptions& options = script.mutableSchedulingOptions();
  if (off_) {
    // Only the enabled flag changes, and the entries stay in the table for a later run to turn
    // back on or extend with --add.
    options.schedulingEnabled = false;
    return;
  }
  // Without --add the table ends up holding just the new entry; with it, the new entry is appended
  // after the existing ones.
  if (!add_) options.schedulingTable.clear();
  options.schedulingTable.push_back(entry(std::time(nullptr)));
  options.schedulingEnabled = true;
  // These two flags only switch their settings on, so leaving them out keeps whatever the script
  // already had.
  if (wake_) options.wakeUpIfNeeded = true;
  if (whenLoggedOut_) options.scheduleWhenUserIsNotLoggedIn = true;
}

int StovaneScheduleCommand::execute(std::ostream& out, std::ostream& err) {
  // Combination errors are thrown before the file is read or written, so a refused command leaves
  // the script unchanged.
  checkCombination();
  std::unique_ptr<QarvScript> script;
  try {
    script = QarvScript::load(file_);
  } catch (const std::exception& e) {
    err << "stovane: cannot read the script: " << e.what() << "\n";
    return 1;
  }
  apply(*script);
  try {
    script->synchronize();
  } catch (const std::exception& e) {
    err << "stovane: cannot save the script: " << e.what() << "\n";
    return 1;
  }
  // The daemon is told only after a successful save, so anything reading the file then sees the
  // new schedule.
  tellDaemon(*script);
  const QarvSchedulingOptions& options = *script->schedulingOptions();
  if (!options.schedulingEnabled) {
    out << "\"" << script->name() << "\" no longer runs by itself\n";
    return 0;
  }
  out << "\"" << script->name() << "\" runs by itself:\n";
  for (const QarvSchedulingEntry& entry : options.schedulingTable) out << "  " << entry.displayDescription() << "\n";
  if (auto next = options.nextExecution()) out << "next run: " << localText(*next) << "\n";
  // The warning goes to err but leaves the exit status at 0.
  if (std::optional<std::string> why =
          QarvScheduledRunWait::reasonUnder(QarvDaemonCommunicationManager::daemonMode(), *script))
    err << "stovane: warning: as things are now the run " << *why << "; add --when-logged-out to run it then\n";
  return 0;
}

void StovaneScheduleCommand::tellDaemon(const QarvScript& script) {
  // Without a daemon (or its bus) nobody needs telling: a daemon reads the file when it starts.
  try {
    // Any exception from building the paths, the run loop, the bus or the post is swallowed, so a
    // missing daemon never fails the command.
    const Paths paths(QarvDaemonCommunicationManager::daemonMode());
    RunLoop loop;
    NotificationCenter bus(loop, paths.notificationBusFolder());
    bus.post(kQarvScriptUpdatedDistributedNotificationName, script.scriptFileURL());
  } catch (const std::exception&) {
  }
}
