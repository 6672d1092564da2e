/*
 * Restores chosen items of one backup. The session reaches the restore server and selects the
 * script and version; plan() looks up each typed path in that version and groups the items by
 * destination folder; each group is handed to the server as one restore and followed until it
 * ends. The destination is an existing --to folder, each item's original folder, or a folder made
 * fresh here. Only the first two can hold items already, so only they are checked and confirmed.
 * Every lookup happens before the first restore starts, and the exit status is the worst of the
 * restores.
 */
#include "StovaneRestoreCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>

#include "QarvEngineUIController.h"
#include "QarvRestoreMessage.h"
#include "QarvScript.h"
#include "StovaneFollowSession.h"
#include "StovaneLineInput.h"
#include "StovaneOriginalLocation.h"
#include "StovaneRestoreSession.h"
#include "StovaneRunFollower.h"
#include "StovaneRunOutcome.h"
#include "StovaneVersionChoice.h"

namespace {

constexpr int kFailed = 1;

// Strips every leading and trailing slash, so "/Docs/a/" and "Docs/a" name the same item; inner
// slashes stay.
std::string trimmedPath(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The worse of two exit statuses of restores made one after the other.
int worse(int a, int b) {
  // Ranks success 0, restored with failed items 1 and anything else 2, and a tie keeps a. So
  // worse(0, kFinishedWithErrors) is kFinishedWithErrors, and worse(kFinishedWithErrors, 1) is 1.
  auto rank = [](int status) { return status == 0 ? 0 : status == StovaneRunOutcome::kFinishedWithErrors ? 1 : 2; };
  return rank(a) >= rank(b) ? a : b;
}

// The answer typed on the terminal, or nothing once the input ended.
std::optional<std::string> typedLine() {
  StovaneLineInput input(STDIN_FILENO);
  for (;;) {
    // Waits a second at a time until a line or the end of input arrives; when several lines come
    // at once, only the first is the answer.
    std::vector<std::string> lines = input.waitForLines(std::chrono::milliseconds(1000));
    if (!lines.empty()) return lines.front();
    if (input.ended()) return std::nullopt;
  }
}

}  // namespace

StovaneRestoreCommand::StovaneRestoreCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "restore",
      "Restore items of one backup of a script, by default into a new folder \"NAME restored DATE\" here.\n"
      "Exit status: 0 restored, 1 refused, failed, stopped or not confirmed, 2 wrong command line or no single "
      "backup of that date, 3 restored but some items failed");
  command_->add_option("script", script_, "The script file, the name of a registered script, or a "
                                          "\".ZelkBackupScript\" found in a backup")
      ->required();
  command_->add_option("paths", paths_, "The items to restore, as stovane versions --at lists them")->required();
  command_->add_option("--from", from_, "The backup: its number, latest, or (part of) its date")->required();
  CLI::Option* to = command_->add_option("--to", to_, "An existing folder to restore into");
  command_->add_flag("--in-place", inPlace_, "Restore each item where it was backed up from")->excludes(to);
  command_->add_flag("--overwrite", overwrite_, "Replace items that exist at the destination without asking");
  command_->add_flag("--json", json_, "Print each update of the restore as one JSON line");
}

int StovaneRestoreCommand::execute(std::ostream& out, std::ostream& err) {
  StovaneRestoreSession session;
  if (std::optional<int> failed = session.open(script_, err)) return *failed;
  if (std::optional<int> failed = session.chooseVersion(from_, err)) return *failed;
  std::optional<Plan> planned = plan(session, err);
  if (!planned) return kFailed;
  bool replace = false;
  // Only --to and --in-place write into folders that may already hold these names. A default
  // restore goes into a folder just made, so replace stays false there.
  if (!to_.empty() || inPlace_) {
    std::optional<bool> confirmed = confirmReplacing(*planned, out, err);
    if (!confirmed) return kFailed;
    replace = *confirmed;
  } else {
    std::optional<std::string> folder = makeNewFolder(session, err);
    if (!folder) return kFailed;
    // Without --to and --in-place every item was planned under the empty destination, so the plan
    // has one entry (the command line requires at least one path). That entry is rekeyed to the
    // folder just made.
    Plan moved{{*folder, std::move(planned->begin()->second)}};
    planned = std::move(moved);
  }
  int status = 0;
  // Folders go in the map's sorted order, one restore after the other; a failed one does not stop
  // the next.
  for (const auto& [folder, items] : *planned)
    status = worse(status, restoreInto(session, folder, items, replace, out, err));
  return status;
}

std::optional<StovaneRestoreCommand::Plan> StovaneRestoreCommand::plan(StovaneRestoreSession& session,
                                                                       std::ostream& err) {
  std::unique_ptr<QarvScript> script;
  // The script is read only for --in-place, where it tells each item's original folder.
  if (inPlace_) {
    std::string error;
    script = QarvScript::scriptWithURL(session.scriptPath(), &error);
    if (!script) {
      err << "stovane: cannot read the script: " << error << "\n";
      return std::nullopt;
    }
  }
  std::string destination;
  if (!to_.empty()) {
    std::error_code failure;
    // canonical resolves symlinks and fails on a path that does not exist; is_directory then rules
    // out files.
    const std::filesystem::path folder = std::filesystem::canonical(to_, failure);
    if (failure || !std::filesystem::is_directory(folder)) {
      err << "stovane: " << to_ << " is not an existing folder\n";
      return std::nullopt;
    }
    destination = folder.string();
  }
  Plan plan;
  for (const std::string& typed : paths_) {
    Item item;
    item.path = trimmedPath(typed);
    // Any item that cannot be found, or any failed request, ends the whole command before anything
    // is restored.
    try {
      const PlistDict found = session.server().itemAtPath(session.chosenDate(), item.path);
      item.name = found.at(kQarvRestoreItemNameKey).string();
      item.handle = found.at(kQarvRestoreItemHandleKey).integer();
    } catch (const std::exception& e) {
      err << "stovane: " << typed << " of backup " << StovaneVersionChoice::display(session.chosenDate()) << ":\n";
      StovaneRestoreSession::reportFailure(e, err);
      return std::nullopt;
    }
    std::string folder = destination;
    if (inPlace_) {
      std::string why;
      std::optional<std::string> original = StovaneOriginalLocation::folderOf(*script, item.path, &why);
      if (!original) {
        err << "stovane: cannot restore " << typed << " in place: " << why << "\n";
        return std::nullopt;
      }
      folder = *original;
    }
    // With --to or a default restore every item shares one key. In place, items from the same
    // original folder share one restore: two items from /home/u/Docs become one entry holding
    // both.
    plan[folder].push_back(std::move(item));
  }
  return plan;
}

std::optional<bool> StovaneRestoreCommand::confirmReplacing(const Plan& plan, std::ostream& out, std::ostream& err) {
  std::vector<std::string> existing;
  // An item would land at folder/name, where name is the one the server gave and the server client
  // checked it is a plain name.
  for (const auto& [folder, items] : plan) {
    for (const Item& item : items)
      if (exists(folder + "/" + item.name)) existing.push_back(folder + "/" + item.name);
  }
  // Nothing is in the way, so the restore goes on without asking and without replacing.
  if (existing.empty()) return false;
  out << "These items exist already and would be replaced:\n";
  for (const std::string& path : existing) out << "  " << path << "\n";
  // The list is shown even with --overwrite, so the output tells what gets replaced.
  if (overwrite_) return true;
  // Without a terminal nobody can answer, so the command stops rather than wait on input.
  if (!isatty(STDIN_FILENO)) {
    err << "stovane: nothing was restored; give --overwrite to replace them\n";
    return std::nullopt;
  }
  out << "Replace them? [y/N] " << std::flush;
  const std::optional<std::string> answer = typedLine();
  // Only "y", "Y" or "yes" agree; an empty line, any other word or the end of input leaves
  // everything untouched.
  if (answer && (*answer == "y" || *answer == "Y" || *answer == "yes")) return true;
  err << "stovane: nothing was restored\n";
  return std::nullopt;
}

std::optional<std::string> StovaneRestoreCommand::makeNewFolder(const StovaneRestoreSession& session,
                                                                std::ostream& err) {
  std::error_code failure;
  const std::string here = std::filesystem::current_path(failure).string();
  if (failure) {
    err << "stovane: cannot tell the current folder: " << failure.message() << "\n";
    return std::nullopt;
  }
  const std::string base = here + "/" + session.scriptName() + " restored " +
                           StovaneVersionChoice::stamp(session.chosenDate());
  // Never an existing folder: the first free name of "base", "base (2)", ...
  for (int n = 1; n < 1000; ++n) {
    const std::string folder = n == 1 ? base : base + " (" + std::to_string(n) + ")";
    // mkdir both tests and creates, so a name taken meanwhile is skipped. On EEXIST it tries "base
    // (2)", "base (3)" and so on, up to 999. Mode 0777 is narrowed by the umask.
    if (mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) {
      err << "stovane: cannot make " << folder << ": " << std::strerror(errno) << "\n";
      return std::nullopt;
    }
  }
  err << "stovane: no free name for a new folder beside " << base << "\n";
  return std::nullopt;
}

int StovaneRestoreCommand::restoreInto(StovaneRestoreSession& session, const std::string& folder,
                                       const std::vector<Item>& items, bool replace, std::ostream& out,
                                       std::ostream& err) {
  StovaneRestoreServer& server = session.server();
  // Same test as execute's default branch: only then did this command make the folder.
  const bool newFolder = to_.empty() && !inPlace_;
  std::vector<std::int64_t> handles;
  for (const Item& item : items) handles.push_back(item.handle);
  std::uint64_t serial = 0;
  try {
    serial = server.startRestore(handles, folder, replace);
  } catch (const std::exception& e) {
    StovaneRestoreSession::reportFailure(e, err);
    // The folder made for this restore goes with it: nothing was written.
    if (newFolder) rmdir(folder.c_str());
    return kFailed;
  }
  out << "restoring into " << folder << "\n" << std::flush;
  try {
    std::unique_ptr<StovaneProgressView> view = StovaneFollowSession::makeView(json_, out, err);
    // Following goes on only while the server reports this restore's serial as running; another
    // serial means this restore is no longer the running one.
    auto ours = [&server, serial] {
      const StovaneRestoreServer::Status status = server.status();
      return status.serial == serial && status.running;
    };
    QarvEngineUIController engine(server.folder(), server.portName(), StovaneFollowSession::clientName("restore"));
    StovaneLineInput input(STDIN_FILENO);
    std::optional<StovaneRunOutcome> seen = StovaneRunFollower(engine, *view, input, ours).follow();
    // The server's results are its word on the restore; the last update stands in only without.
    const auto deadline = std::chrono::steady_clock::now() + StovaneFollowSession::kRecordSettling;
    StovaneRestoreServer::Status status = server.status();
    while (status.serial == serial && status.running && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(StovaneRunFollower::kPollInterval);
      status = server.status();
    }
    std::optional<StovaneRunOutcome> outcome;
    // Results count only when they belong to this serial and it has stopped. Otherwise the
    // follower's last outcome is used, and without that an unknown outcome.
    if (status.serial == serial && !status.running && status.results)
      outcome = StovaneRunOutcome::fromProgress(StovaneRunProgress::fromResults(*status.results));
    if (!outcome) outcome = seen;
    if (!outcome) outcome = StovaneRunOutcome::unknown(0);
    view->finish(*outcome);
    return outcome->exitStatus();
  } catch (const std::exception& e) {
    // A failure while following gives status 1 even though the restore was started.
    err << "stovane: cannot follow the restore: " << e.what() << "\n";
    return kFailed;
  }
}
