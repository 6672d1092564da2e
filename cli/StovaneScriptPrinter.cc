/*
 * Prints a script as a label-and-value listing for people to read. print() writes a heading with
 * the name and kind, then the file and the user it runs as. Sections follow for locations,
 * behaviour, filter rules, schedule and the programs run before and after. It finishes with the
 * last run and, when validation fails, why the script cannot run. Every row goes through line(),
 * which pads labels so the values line up, and each section that needs an optional options block
 * prints only when the script has it.
 */
#include "StovaneScriptPrinter.h"

#include <pwd.h>

#include <ctime>

#include "QarvBackupOptions.h"
#include "QarvBootableBackupOptions.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvRestoreScriptForUI.h"
#include "QarvScript.h"
#include "QarvSynchronisationOptions.h"
#include "Url.h"

namespace {

// Labels with their colon are padded to this width; longer labels are not cut and push their value
// to the right.
const std::size_t kLabelWidth = 16;

std::string userName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // An unknown uid or a failed lookup yields no name, and the caller then shows the uid alone.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return "";
}

// Maps the stored conflict default to its wording; any value not listed reads "ask each time".
std::string conflictAnswer(std::int64_t answer) {
  switch (answer) {
    case 1003: return "keep the source version";
    case 1004: return "keep the destination version";
    case 1005: return "decide later";
    case 1006: return "keep the older version";
    case 1007: return "keep the newer version";
    default: return "ask each time";
  }
}

// A file URL as its path; other text as it is.
std::string pathOfURL(const std::string& url) {
  try {
    // Text that does not parse as a URL, or a URL that is not a file URL, is printed unchanged.
    if (Url parsed = Url::parse(url); parsed.isFile()) return parsed.path();
  } catch (const UrlError&) {
  }
  return url;
}

// A program to run: its path when it is named by one, else the location's description.
std::string programText(const QarvFileSystemObject& program) {
  auto* local = dynamic_cast<const QarvLocalFileSystemObject*>(&program);
  // Only a local object with no volume is shown as a bare path; every other object uses its own
  // description.
  if (local && !local->volume()) return local->path();
  return program.displayDescription();
}

std::string postAction(std::int64_t action, const std::optional<std::string>& scriptURL) {
  switch (action) {
    case QarvPostExecutionOptions::kLaunchScript:
      return "run the script " + (scriptURL ? pathOfURL(*scriptURL) : std::string("(none chosen)"));
    case QarvPostExecutionOptions::kSleep: return "put the computer to sleep";
    case QarvPostExecutionOptions::kShutDown: return "shut the computer down";
    // Other actions give empty text, and the caller then leaves out the Then row.
    default: return "";
  }
}

}  // namespace

void StovaneScriptPrinter::line(const std::string& label, const std::string& value) {
  // An empty label gets no colon, so extra rows line up under the first; "Sources:" is 8
  // characters and gains 8 spaces to reach 16.
  std::string padded = label.empty() ? label : label + ":";
  if (padded.size() < kLabelWidth) padded.resize(kLabelWidth, ' ');
  out_ << "  " << padded << " " << value << "\n";
}

std::string StovaneScriptPrinter::localTime(double unixSeconds) {
  // Fractional seconds are truncated before the conversion to local time.
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M %Z", &local);
  return buffer;
}

void StovaneScriptPrinter::print(const QarvScript& script) {
  out_ << script.name() << " (" << script.kindName() << " script)\n";
  line("File", script.scriptFilePath().empty() ? "(not saved)" : script.scriptFilePath());
  std::string user = userName(script.uid());
  line("Runs as", script.runAsRoot() ? "administrator (root)"
                                     : "uid " + std::to_string(script.uid()) + (user.empty() ? "" : " (" + user + ")"));
  printLocations(script);
  printBehaviour(script);
  printRules(script);
  printSchedule(script);
  printApplications(script);
  line("Last run", script.lastExecutionURL().value_or("never"));
  std::optional<QarvError> problem;
  // The row shows the "reason" entry of the error that validate() reports.
  if (!script.validate(&problem)) line("Not runnable", problem->userInfo().at("reason").string());
}

void StovaneScriptPrinter::printLocations(const QarvScript& script) {
  // With no sources, a single (none) row is printed and the loop below prints nothing.
  if (script.sources().empty()) line("Sources", "(none)");
  for (std::size_t i = 0; i < script.sources().size(); ++i)
    line(i == 0 ? "Sources" : "", script.sources()[i]->displayDescription());
  line("Destination", script.destination() ? script.destination()->displayDescription() : "(none)");
  // Only restore scripts add the rows for the script and the version they restore from.
  if (auto* restore = dynamic_cast<const QarvRestoreScriptForUI*>(&script)) {
    if (restore->restoredScriptPath()) line("Restores from", *restore->restoredScriptPath());
    if (restore->restoreDate()) line("Version of", localTime(restore->restoreDate()->toUnix()));
  }
}

void StovaneScriptPrinter::printBehaviour(const QarvScript& script) {
  line("Deletions", script.doNotDeleteAnything() ? "never delete anything" : "follow deletions");
  if (auto* backup = script.backupOptions()) {
    std::string versions = "off";
    // With versions on, the mode chooses between a fixed count and keeping every version until
    // space runs out, and the hard-link setting is appended.
    if (!backup->disableIncrementalBackup) {
      versions = backup->incrementalBackupMode == QarvBackupOptions::kKeepNumberOfVersions
                     ? "keep " + std::to_string(backup->numberOfVersions) + " dated versions"
                     : "keep every dated version, oldest removed when space runs out";
      versions += backup->dontUseHardlinksForIncrementalBackups ? ", full copies" : ", unchanged files hard-linked";
    }
    line("Versions", versions);
    line("Overwrite", yesNo(backup->overwriteDestination));
    line("Into", backup->backupToDestinationRoot ? "the destination itself" : "one folder per source");
    line("Resolve aliases", yesNo(backup->resolveAliases));
    line("Move", backup->deleteSucessfullyCopiedItems ? "yes: copied source items are deleted" : "no");
  }
  if (auto* sync = script.synchronisationOptions()) line("Conflicts", conflictAnswer(sync->conflictsDefaults));
  if (auto* bootable = script.bootableBackupOptions())
    line("Repairs", std::string("volume ") + yesNo(bootable->repairDestination) + ", permissions " +
                        yesNo(bootable->repairPermissionsOnDestinaton));
  std::string ignored;
  // Codes are joined with commas, so two ignored codes read as "3, 7".
  for (int code : script.ignoredErrorCodesIndexes()) ignored += (ignored.empty() ? "" : ", ") + std::to_string(code);
  line("Ignored errors", ignored.empty() ? "none" : ignored);
}

void StovaneScriptPrinter::printRules(const QarvScript& script) {
  const QarvExceptionsOptions* rules = script.exceptionsOptions();
  // A missing rules block and an empty table both print none.
  if (!rules || rules->exceptionsTable.empty()) {
    line("Filter rules", "none");
    return;
  }
  line("Filter rules", std::string(rules->doNoCopyExceptions ? "leave out" : "copy only") + " items where " +
                           (rules->allCretariasRequired ? "all" : "any") + " of these hold:");
  for (const auto& rule : rules->exceptionsTable) line("", rule->displayDescription());
}

void StovaneScriptPrinter::printSchedule(const QarvScript& script) {
  const QarvSchedulingOptions* scheduling = script.schedulingOptions();
  if (!scheduling) {
    line("Schedule", "none");
    return;
  }
  line("Schedule", scheduling->schedulingEnabled ? "on" : "off");
  for (const QarvSchedulingEntry& entry : scheduling->schedulingTable) line("", entry.displayDescription());
  // The next run is shown only while scheduling is on, although the entries are listed either way.
  if (auto next = scheduling->nextExecution(); next && scheduling->schedulingEnabled)
    line("Next run", localTime(next->toUnix()));
  if (scheduling->wakeUpIfNeeded) line("Wake up", "yes");
  line("Logged out", scheduling->scheduleWhenUserIsNotLoggedIn ? "runs while the user is logged out"
                                                               : "runs only while the user is logged in");
  // The mount trigger is shown only when it is enabled and names an object to watch.
  if (scheduling->autoexecuteEnabled && scheduling->scheduledFileSystemObject)
    line("When mounted", scheduling->scheduledFileSystemObject->displayDescription());
}

void StovaneScriptPrinter::printApplications(const QarvScript& script) {
  if (auto* prep = script.prepOptions()) {
    if (prep->executePrepApplication && prep->prepApplication)
      line("Before the run", "run " + programText(*prep->prepApplication));
    if (prep->scanFilesWithTcx) line("Virus scan", "let the scanner check the files read");
  }
  if (auto* post = script.postExecutionOptions()) {
    if (post->executeApplication && post->postApplication)
      line("After the run", "run " + programText(*post->postApplication));
    std::string action = postAction(post->postAction, post->scriptURL);
    if (!action.empty()) line("Then", action);
    // Unmount settings other than these two print no Unmount row.
    if (post->unmountDestinationVolumeAction == QarvPostExecutionOptions::kUnmountNothing)
      line("Unmount", "nothing");
    else if (post->unmountDestinationVolumeAction == QarvPostExecutionOptions::kUnmountDestination)
      line("Unmount", "the destination");
  }
}
