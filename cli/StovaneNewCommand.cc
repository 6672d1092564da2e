/*
 * Makes a script file from the command line. The constructor registers every option, and several
 * have checks that run the same converters makeScript later applies to the stored text. execute
 * builds the script of the chosen kind with makeScript, which adds sources, the smart folder, the
 * destination and the per-kind options in that order; it then sets the server password, validates,
 * and refuses to overwrite an existing output without --force. Passwords are sealed by the daemon
 * before saveAs writes the file. A bad combination of options is thrown as a StovaneUsageError.
 */
#include "StovaneNewCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <istream>
#include <map>
#include <ostream>

#include "QarvBackupScript.h"
#include "QarvBootableBackupScript.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvMDQueryParser.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvRestoreScriptForUI.h"
#include "QarvScriptNameException.h"
#include "QarvScriptSecrets.h"
#include "QarvSpotlightSmartFolderFileSystemObject.h"
#include "QarvStoredSecret.h"
#include "QarvSynchronizeScript.h"
#include "StovaneCheckedOption.h"
#include "StovaneDaemonConnection.h"
#include "StovaneFilterRuleText.h"
#include "StovanePasswordPrompt.h"
#include "StovaneScheduleText.h"
#include "StovaneUsageError.h"
#include "Url.h"

namespace {

// Wraps dateFromText as a plain function so that --start can be checked at parse time and read
// again in applySchedule.
PlistDate startFromText(const std::string& text) { return StovaneFilterRuleText::dateFromText(text); }

// The next whole minute from now: a new schedule's first run when no start is given.
PlistDate nextMinute() {
  // Rounds down to the minute and adds one, so the first run is always later than now: with a time
  // of 1000 s it gives 960 + 60 = 1020, and 960 also gives 1020.
  std::time_t now = std::time(nullptr);
  return PlistDate::fromUnix(static_cast<double>(now - now % 60 + 60));
}

// "*.tmp" ends with, "cache*" begins with, "*old*" contains, anything else is the whole name.
std::unique_ptr<QarvScriptException> ruleFromPattern(const std::string& pattern) {
  // A trailing star counts only when the pattern is longer than one character, so "*" alone is
  // read as leading only, leaves an empty core and is refused.
  bool leading = !pattern.empty() && pattern.front() == '*';
  bool trailing = pattern.size() > 1 && pattern.back() == '*';
  // Strips one star from each marked end: "*old*" leaves "old", "cache*" leaves "cache" and "**"
  // leaves an empty core.
  std::string core = pattern.substr(leading ? 1 : 0, pattern.size() - (leading ? 1 : 0) - (trailing ? 1 : 0));
  // An empty core, or one that still holds a star as in "a*b", cannot be expressed as a single
  // condition, so it is a usage error.
  if (core.empty() || core.find('*') != std::string::npos)
    throw StovaneUsageError("--exclude \"" + pattern +
                            "\": use NAME, PREFIX*, *SUFFIX or *PART* (one word, no inner *)");
  std::int64_t condition = leading && trailing ? QarvScriptException::kContains
                           : leading           ? QarvScriptException::kEndsWith
                           : trailing          ? QarvScriptException::kBeginsWith
                                               : QarvScriptException::kEquals;
  return std::make_unique<QarvScriptNameException>(condition, core);
}

}  // namespace

// command_ is set in the initialiser list because addOptions attaches everything to it.
StovaneNewCommand::StovaneNewCommand(CLI::App& app)
    : command_(app.add_subcommand("new", "Make a script file: what to copy, where to, and how")) {
  addOptions();
}

// The converters passed to checkedBy are the same ones makeScript and the apply methods call again
// on the stored text, so one text has a single reading.
void StovaneNewCommand::addOptions() {
  auto location = checkedBy(locationFromText, "PATH|URL");
  auto program = checkedBy(applicationFromText, "PATH");
  // The kind and the name are positional and required; the kind picks the script class in
  // makeScript.
  command_->add_option("kind", kind_, "backup, sync, bootable or restore")
      ->required()
      ->check(CLI::IsMember({"backup", "sync", "bootable", "restore"}));
  command_->add_option("name", name_, "The script's name")->required();
  command_->add_option("-s,--source", sources_, "A folder, volume or ftp/ftps/sftp URL to copy from (repeatable)")
      ->check(location);
  command_->add_option("--query", query_,
                       "Backup: copy the files this smart-folder query finds (docs/smart-folder-queries.md)");
  command_->add_option("--scope", scopes_, "A folder the --query searches (repeatable; default: the home folder)");
  command_->add_flag("--keep-latest", keepLatest_,
                     "With --query: of files that share a name keep only the latest, instead of numbering them");
  command_->add_option("-d,--dest", destination_, "The folder, volume or ftp/ftps/sftp URL to copy to")
      ->required()
      ->check(location);
  command_->add_option("-o,--output", output_, "The script file to write (default: NAME.stovane here)");
  command_->add_flag("-f,--force", force_, "Replace the output file if it exists");
  // The option is kept so that applyBackupOptions can ask whether --versions was given at all,
  // because versions_ alone cannot show that.
  versionsOption_ =
      command_->add_option("--versions", versions_, "Backup: keep N dated versions")->check(CLI::Range(1, 100000));
  command_->add_flag("--no-delete", noDelete_,
                     "Never delete anything at the destination (sync: on either side; items deleted on one side "
                     "are copied back from the other)");
  command_
      ->add_option("--conflicts", conflicts_,
                   "Sync: how an item changed on both sides is settled: ask (each time, the default), source, "
                   "dest, newer, older (keep that version) or later (leave it undecided)")
      ->check(CLI::IsMember({"ask", "source", "dest", "newer", "older", "later"}));
  // Patterns are turned into rules by ruleFromPattern only in applyRules, so a bad pattern is
  // reported once the script is being built.
  command_->add_option("-x,--exclude", excludes_, "Leave out names matching NAME, PREFIX*, *SUFFIX or *PART*");
  command_
      ->add_option("-r,--rule", rules_,
                   "A filter rule, as \"name contains tmp\", \"kind is image\", \"size is greater than 1M\", "
                   "\"modified is before 2024-01-01\" (repeatable; matching items are left out)")
      ->check(checkedBy(StovaneFilterRuleText::parse, "RULE"));
  command_->add_option("--match", match_, "Whether an item matches when any rule holds or only when all do")
      ->check(CLI::IsMember({"any", "all"}));
  command_->add_flag("--keep-only", keepOnly_, "Copy only the items the rules match, instead of leaving them out");
  command_
      ->add_option("--every", every_,
                   "Run on a schedule: every N minutes (m), hours (h), days (d), weeks (w) "
                   "or months (M), as 1d")
      ->check(checkedBy(StovaneScheduleText::interval, "N{m,h,d,w,M}"));
  command_
      ->add_option("--start", start_,
                   "First scheduled run, local time \"YYYY-MM-DD HH:MM\" (default: next "
                   "minute)")
      ->check(checkedBy(startFromText, "DATE"));
  command_->add_option("--ignore-error", ignoredErrors_, "An error number not to report (repeatable)");
  command_->add_flag("--password-stdin", passwordStdin_,
                     "Read the destination server's password from standard input (without it, one is asked for "
                     "on the terminal when the destination URL names a user)");
  command_->add_option("--identity", identityFile_, "The SSH private key sftp:// locations log in with "
                                                     "(default: the ssh-agent and ~/.ssh/id_* keys)");
  command_->add_flag("--ftp-tls", ftpTls_,
                     "Encrypt the dialogue with ftp:// servers (explicit TLS); the run fails where a server cannot. "
                     "ftps:// locations always use TLS");
  command_->add_flag("--run-as-root", runAsRoot_,
                     "Run as the administrator instead of as you (root's own scripts always do)");
  command_
      ->add_option("--dest-volume", destVolume_,
                   "Name the destination's volume by its file system's uuid:UUID or label:LABEL, wherever it is "
                   "mounted; --dest is then the path inside that volume (/ for its root)")
      ->check(checkedBy(volumeFromText, "uuid:UUID|label:LABEL"));
  command_
      ->add_option("--before", before_,
                   "A program or script the agent runs before the copy, given the script file and the destination "
                   "as arguments; if it fails the run ends with error 4000")
      ->check(program);
  command_
      ->add_option("--after", after_,
                   "A program or script the agent runs after a successful copy, with the same arguments; a failure "
                   "is error 4001")
      ->check(program);
  command_
      ->add_option("--then", then_,
                   "After a successful run: sleep, shutdown, or run:SCRIPT to run another script file")
      ->check(checkedBy(followUpFromText, "sleep|shutdown|run:SCRIPT"));
}

// Text holding "://" is read as a URL, and anything else as a path made absolute from the current
// folder and normalised, so "a/../b" in /home/u becomes /home/u/b.
std::unique_ptr<QarvFileSystemObject> StovaneNewCommand::locationFromText(const std::string& text) {
  if (text.empty()) throw std::invalid_argument("an empty location");
  if (text.find("://") != std::string::npos) {
    Url url = Url::parse(text);
    // A password written in the URL is refused, because it would appear on the command line.
    if (url.hasPassword())
      throw std::invalid_argument(
          "a password in a URL would be visible to every user of this computer; use --password-stdin");
    // A file URL stays local; every other scheme becomes a server location.
    if (url.isFile()) return std::make_unique<QarvLocalFileSystemObject>(url.path());
    return std::make_unique<QarvNetworkFileSystemObject>(url);
  }
  return std::make_unique<QarvLocalFileSystemObject>(std::filesystem::absolute(text).lexically_normal().string());
}

// Parses like a location, then keeps only local results; ownership moves to the narrower pointer
// through release() once dynamic_cast has confirmed the type.
std::unique_ptr<QarvLocalFileSystemObject> StovaneNewCommand::applicationFromText(const std::string& text) {
  std::unique_ptr<QarvFileSystemObject> location = locationFromText(text);
  if (!dynamic_cast<QarvLocalFileSystemObject*>(location.get()))
    throw std::invalid_argument("a program to run must be a local file, not a server location");
  return std::unique_ptr<QarvLocalFileSystemObject>(static_cast<QarvLocalFileSystemObject*>(location.release()));
}

// "sleep" and "shutdown" carry no script; "run:next.stovane" gives the launch action with the URL
// of next.stovane's absolute path, and any other word is refused.
std::pair<std::int64_t, std::optional<std::string>> StovaneNewCommand::followUpFromText(const std::string& text) {
  if (text == "sleep") return {QarvPostExecutionOptions::kSleep, std::nullopt};
  if (text == "shutdown") return {QarvPostExecutionOptions::kShutDown, std::nullopt};
  static const std::string kRun = "run:";
  if (!text.starts_with(kRun)) throw std::invalid_argument("\"" + text + "\": use sleep, shutdown or run:SCRIPT");
  std::unique_ptr<QarvLocalFileSystemObject> next = applicationFromText(text.substr(kRun.size()));
  return {QarvPostExecutionOptions::kLaunchScript, next->url()};
}

// Splits at the first colon: "uuid:ABC" gives a Uuid tag with "ABC", and text with no colon or
// another prefix is refused; the third field stays empty here, and destinationLocation sets
// pathInVolume.
QarvLocalFileSystemObject::Volume StovaneNewCommand::volumeFromText(const std::string& text) {
  using Tag = QarvLocalFileSystemObject::VolumeTag;
  const auto colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  if (colon == std::string::npos || (kind != "uuid" && kind != "label"))
    throw std::invalid_argument("\"" + text + "\": use uuid:UUID or label:LABEL");
  const std::string value = text.substr(colon + 1);
  // The length 2 puts the NUL byte into the searched set, where a plain "/\0" literal would end at
  // the NUL; an empty value, as in "label:", is refused as well.
  if (value.empty() || value.find_first_of(std::string("/\0", 2)) != std::string::npos)
    throw std::invalid_argument("\"" + text + "\": the " + kind + " is empty or holds \"/\"");
  return {kind == "uuid" ? Tag::Uuid : Tag::Label, value, ""};
}

// The order matters: the password must be set before validation, and the output check comes before
// sealing, so the daemon is never asked to seal for a file that will not be written.
int StovaneNewCommand::execute(std::ostream& out, std::ostream& err, std::istream& in) {
  std::unique_ptr<QarvScript> script = makeScript();
  applyPassword(*script, in);
  std::optional<QarvError> problem;
  // A failed validation becomes a usage error carrying the script's own "reason" text.
  if (!script->validate(&problem)) throw StovaneUsageError(problem->userInfo().at("reason").string());

  std::string path = outputPath();
  struct stat st;
  // lstat also counts a symbolic link, or a dangling one, at the path as existing.
  if (!force_ && lstat(path.c_str(), &st) == 0) {
    err << "stovane: " << path << " already exists; choose another --output or add --force to replace it\n";
    return 1;
  }
  if (!sealPasswords(*script, err)) return 1;
  try {
    script->saveAs(path);
  } catch (const std::exception& e) {
    err << "stovane: cannot write the script: " << e.what() << "\n";
    return 1;
  }
  out << "Made " << script->kindName() << " script \"" << script->name() << "\" in " << script->scriptFilePath()
      << "\n";
  return 0;
}

// Builds the script of the kind chosen; restore is the only kind left once IsMember has checked
// the word.
std::unique_ptr<QarvScript> StovaneNewCommand::makeScript() const {
  std::unique_ptr<QarvScript> script;
  if (kind_ == "backup")
    script = std::make_unique<QarvBackupScript>(name_);
  else if (kind_ == "sync")
    script = std::make_unique<QarvSynchronizeScript>(name_);
  else if (kind_ == "bootable")
    script = std::make_unique<QarvBootableBackupScript>(name_);
  else
    script = std::make_unique<QarvRestoreScriptForUI>(name_);
  // These record whether --ftp-tls or --identity touched any location, so an option that applies
  // to none is reported instead of silently dropped.
  bool tlsAsked = false;
  bool identityAsked = false;
  auto withTls = [&](std::unique_ptr<QarvFileSystemObject> location) {
    auto* server = dynamic_cast<QarvNetworkFileSystemObject*>(location.get());
    if (ftpTls_ && server && server->serverURL().scheme() == Url::Scheme::Ftp) {
      server->setUseExplicitTLS(true);
      tlsAsked = true;
    }
    // The key path is made absolute now, so the script still finds it when it runs from another
    // folder.
    if (!identityFile_.empty() && server && server->serverURL().scheme() == Url::Scheme::Sftp) {
      server->setIdentityFile(std::filesystem::absolute(identityFile_).string());
      identityAsked = true;
    }
    return location;
  };
  // --source is not required by CLI11 because --query can stand in for it, so the check is made
  // here.
  if (sources_.empty() && query_.empty()) throw StovaneUsageError("--source is required (or --query)");
  // Sources come before the smart folder and the destination, and all of them before
  // applySyncOptions, which reads the first source and the destination.
  for (const std::string& source : sources_) script->addSource(withTls(locationFromText(source)));
  applySmartFolder(*script);
  script->setDestination(withTls(destinationLocation()));
  if (ftpTls_ && !tlsAsked) throw StovaneUsageError("--ftp-tls: no location is an ftp:// server");
  if (!identityFile_.empty() && !identityAsked) throw StovaneUsageError("--identity: no location is an sftp:// server");
  script->setDoNotDeleteAnything(noDelete_);
  // Root's scripts run as root: the script's uid 0 would otherwise stand for an unknown user.
  script->setRunAsRoot(runAsRoot_ || getuid() == 0);
  // Duplicate error numbers collapse into one entry of the set.
  script->setIgnoredErrorCodesIndexes(std::set<int>(ignoredErrors_.begin(), ignoredErrors_.end()));
  applyBackupOptions(*script);
  applySyncOptions(*script);
  applyRules(*script);
  applySchedule(*script);
  applyApplications(*script);
  return script;
}

// With --dest-volume the destination is found by its volume wherever that is mounted; the stored
// path is where it is now, or its place in the volume while the volume is not mounted.
std::unique_ptr<QarvFileSystemObject> StovaneNewCommand::destinationLocation() const {
  // Without --dest-volume the destination is an ordinary path or URL.
  if (destVolume_.empty()) return locationFromText(destination_);
  if (destination_.find("://") != std::string::npos)
    throw StovaneUsageError("--dest-volume: --dest is the path inside the volume, not a URL");
  QarvLocalFileSystemObject::Volume volume = volumeFromText(destVolume_);
  // Leading slashes are dropped, so "/Backups/x" becomes "Backups/x" and "/" becomes the empty
  // path, the volume's root.
  const auto start = destination_.find_first_not_of('/');
  volume.pathInVolume = start == std::string::npos ? "" : destination_.substr(start);
  try {
    // A location at "/" + path carries the volume; when currentPath finds the volume mounted, the
    // location is rebuilt at that real path with the same volume.
    auto location = std::make_unique<QarvLocalFileSystemObject>("/" + volume.pathInVolume);
    location->setVolume(volume);
    if (std::optional<std::string> now = location->currentPath()) {
      location = std::make_unique<QarvLocalFileSystemObject>(*now);
      location->setVolume(volume);
    }
    return location;
  } catch (const std::invalid_argument& e) {
    throw StovaneUsageError("--dest \"" + destination_ + "\" in the volume: " + e.what());
  }
}

// Before and after programs must be local files; each path is parsed again, and the matching
// execute flag is set with it.
void StovaneNewCommand::applyApplications(QarvScript& script) const {
  if (!before_.empty()) {
    QarvPrepOptions& prep = script.mutablePrepOptions();
    prep.executePrepApplication = true;
    prep.prepApplication = applicationFromText(before_);
  }
  if (!after_.empty()) {
    QarvPostExecutionOptions& post = script.mutablePostExecutionOptions();
    post.executeApplication = true;
    post.postApplication = applicationFromText(after_);
  }
  if (then_.empty()) return;
  auto [action, next] = followUpFromText(then_);
  // A script that starts itself again when it ends would never stop.
  if (next && *next == Url::fromPath(std::filesystem::absolute(outputPath()).lexically_normal().string()).toString())
    throw StovaneUsageError("--then run: names the script being made; it would run again and again");
  QarvPostExecutionOptions& post = script.mutablePostExecutionOptions();
  post.postAction = action;
  post.scriptURL = next;
}

// The query is compiled now: a script whose query cannot be read would only fail when it runs.
void StovaneNewCommand::applySmartFolder(QarvScript& script) const {
  if (query_.empty()) {
    // Without --query these two options would have no effect, so they are refused.
    if (!scopes_.empty() || keepLatest_) throw StovaneUsageError("--scope and --keep-latest go with --query");
    return;
  }
  if (!dynamic_cast<QarvBackupScript*>(&script)) throw StovaneUsageError("--query applies to backup scripts only");
  try {
    QarvMDQueryParser(query_, 0).parse();
  } catch (const QarvMDQuerySyntaxError& e) {
    throw StovaneUsageError(std::string("--query: ") + e.what());
  }
  std::vector<std::string> scopes;
  for (const std::string& scope : scopes_) {
    if (scope.empty()) throw StovaneUsageError("--scope: an empty folder name");
    // Scopes are stored as absolute normalised paths; with no --scope the list passed on is empty.
    scopes.push_back(std::filesystem::absolute(scope).lexically_normal().string());
  }
  auto smart = std::make_unique<QarvSpotlightSmartFolderFileSystemObject>(query_, std::move(scopes));
  smart->setCopyOnlyTheLatestFileWhenConflicts(keepLatest_);
  // The smart folder is added after the --source locations.
  script.addSource(std::move(smart));
}

void StovaneNewCommand::applyBackupOptions(QarvScript& script) const {
  // count() tells whether --versions appeared, since versions_ holds a value either way.
  if (versionsOption_->count() == 0) return;
  auto* backup = dynamic_cast<QarvBackupScript*>(&script);
  if (!backup) throw StovaneUsageError("--versions applies to backup scripts only");
  QarvBackupOptions& options = backup->mutableBackupOptions();
  // Turns incremental backup on, in the mode that keeps a set number of versions.
  options.disableIncrementalBackup = false;
  options.incrementalBackupMode = QarvBackupOptions::kKeepNumberOfVersions;
  options.numberOfVersions = versions_;
}

// A synchronisation runs both ways between one local folder and another: with two sources each would
// be merged into the other, and a server side cannot keep the pair's database.
void StovaneNewCommand::applySyncOptions(QarvScript& script) const {
  // --conflicts is refused on every other kind; a sync with --query has already been refused by
  // applySmartFolder, as it is not a backup.
  auto* sync = dynamic_cast<QarvSynchronizeScript*>(&script);
  if (!sync) {
    if (!conflicts_.empty()) throw StovaneUsageError("--conflicts applies to sync scripts only");
    return;
  }
  // Counts only --source locations, so exactly one must be given.
  if (sources_.size() != 1)
    throw StovaneUsageError("a sync script keeps one source folder and the destination alike; give one --source");
  auto local = [](const QarvFileSystemObject* location) {
    return dynamic_cast<const QarvLocalFileSystemObject*>(location) != nullptr;
  };
  if (!local(script.sources().front().get()) || !local(script.destination()))
    throw StovaneUsageError("a sync script works between local folders; a server cannot be one side of it");
  // Maps each --conflicts word to the value stored as the conflicts default.
  static const std::map<std::string, std::int64_t> kAnswers = {
      {"ask", QarvSynchronisationOptions::kAskForEachConflict}, {"source", 1003}, {"dest", 1004},
      {"later", 1005},                                          {"older", 1006},  {"newer", 1007}};
  // Without --conflicts the default kept by the options is left unchanged.
  if (!conflicts_.empty()) sync->mutableSynchronisationOptions().conflictsDefaults = kAnswers.at(conflicts_);
}

void StovaneNewCommand::applyRules(QarvScript& script) const {
  // With no rules, --keep-only or --match is refused instead of being ignored.
  if (excludes_.empty() && rules_.empty()) {
    // Keeping only matching items, or items matching all of no rule, would copy nothing at all.
    if (keepOnly_ || !match_.empty()) throw StovaneUsageError("--keep-only and --match need at least one --rule");
    return;
  }
  // Exclude patterns always mean "leave out", which cannot be mixed with keep-only.
  if (keepOnly_ && !excludes_.empty())
    throw StovaneUsageError("--exclude leaves items out; with --keep-only give the rules with --rule");
  QarvExceptionsOptions& rules = script.mutableExceptionsOptions();
  // With --keep-only the matching items are copied instead of left out; only "--match all"
  // requires every rule, and "any" or no --match requires one.
  rules.doNoCopyExceptions = !keepOnly_;
  rules.allCretariasRequired = match_ == "all";
  // Exclude patterns go into the table first, then the --rule texts, each in command-line order.
  for (const std::string& pattern : excludes_) rules.exceptionsTable.push_back(ruleFromPattern(pattern));
  for (const std::string& text : rules_) rules.exceptionsTable.push_back(StovaneFilterRuleText::parse(text));
}

void StovaneNewCommand::applySchedule(QarvScript& script) const {
  // --start alone is refused because without --every there is no schedule to start.
  if (every_.empty()) {
    if (!start_.empty()) throw StovaneUsageError("--start needs --every");
    return;
  }
  auto [units, recurrency] = StovaneScheduleText::interval(every_);
  QarvSchedulingOptions& scheduling = script.mutableSchedulingOptions();
  scheduling.schedulingEnabled = true;
  // One entry is added to the schedule table, starting at --start or at the next whole minute.
  scheduling.schedulingTable.emplace_back(units, recurrency, start_.empty() ? nextMinute() : startFromText(start_));
}

// The destination server's password: from standard input when asked to, else typed on the terminal
// when its URL names a user but no password and the command is used on a terminal. Without one (a
// script, a pipe) nothing is read and the script logs in
// without one (with SSH keys on sftp://). Either way the password goes only to the script's credentials,
// sealed before the script is written (sealPasswords).
void StovaneNewCommand::applyPassword(QarvScript& script, std::istream& in) const {
  // Only a server destination takes a password; with --password-stdin anything else is a usage
  // error.
  auto* server = dynamic_cast<const QarvNetworkFileSystemObject*>(script.destination());
  std::string password;
  if (passwordStdin_) {
    if (!server) throw StovaneUsageError("--password-stdin: the destination is not a server");
    // An empty first line or end of input is an error; a CR left by CRLF input is dropped.
    if (!std::getline(in, password) || password.empty())
      throw StovaneUsageError("--password-stdin: no password on standard input");
    if (password.back() == '\r') password.pop_back();
  } else {
    // No prompt is shown for a local destination, a guest login, a password already known, a URL
    // with no user, or standard input that is not a terminal.
    if (!server || server->shouldConnectAsGuest() || server->password() || server->serverURL().user().empty() ||
        !isatty(STDIN_FILENO))
      return;
    const bool sftp = server->serverURL().scheme() == Url::Scheme::Sftp;
    std::optional<std::string> typed = StovanePasswordPrompt::ask(
        "Password for " + server->serverURL().toString() +
        (sftp ? " (leave empty to log in with SSH keys): " : " (leave empty for none): "));
    // Empty input or no terminal leaves the destination without a password.
    if (!typed || typed->empty()) return;
    password = std::move(*typed);
  }
  if (password.empty()) return;
  // The destination is reached through a const pointer, so a copy gets the password and replaces
  // it.
  auto copy = server->copy();
  dynamic_cast<QarvNetworkFileSystemObject&>(*copy).setPassword(password);
  script.setDestination(std::move(copy));
}

// A password is written into the script only sealed, by the daemon, which alone can open it again
// (for runs of this user's scripts). Without a daemon nothing is written.
bool StovaneNewCommand::sealPasswords(QarvScript& script, std::ostream& err) const {
  // When no secret needs sealing, the daemon is not contacted at all.
  const std::vector<QarvStoredSecret*> secrets = script.storedSecrets();
  auto needsSealing = [](const QarvStoredSecret* secret) { return secret->needsSealing(); };
  if (std::none_of(secrets.begin(), secrets.end(), needsSealing)) return true;
  StovaneDaemonConnection connection;
  // A failed connection stops the command, so the file is not written with an unsealed password.
  if (!connection.connect(err)) {
    err << "stovane: the password cannot be stored without the daemon, which seals it; the script is not written\n";
    return false;
  }
  try {
    // Any exception while sealing is reported and stops the write.
    QarvScriptSecrets::seal(script, connection.daemon());
  } catch (const std::exception& e) {
    err << "stovane: the password cannot be stored: " << e.what() << "; the script is not written\n";
    return false;
  }
  return true;
}

// --output is used as given; otherwise the name must serve as a file name in the current folder,
// so "Daily" gives "Daily.stovane", while "a/b", "." and ".." are refused. applyApplications also
// calls this for its self-run check.
std::string StovaneNewCommand::outputPath() const {
  if (!output_.empty()) return output_;
  if (name_.empty() || name_.find('/') != std::string::npos || name_ == "." || name_ == "..")
    throw StovaneUsageError("the name \"" + name_ + "\" cannot be a file name; give the file with --output");
  return name_ + ".stovane";
}
