/*
 * Lists a script's backups. Without --at it prints one line per backup date. With --at it picks
 * one backup and looks up the item at `path`, with leading and trailing slashes removed. A file
 * prints as one line. A folder lists either its contents or, with --find, the matching items under
 * their folders, through printFound(). itemLine() formats each item into fixed columns. Session
 * errors return the session's exit status, and server errors are reported with kFailed.
 */
#include "StovaneVersionsCommand.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "QarvRestoreMessage.h"
#include "StovaneRestoreSession.h"
#include "StovaneVersionChoice.h"

namespace {

// Returns nullptr for a missing key, so callers can check for it before reading.
const PlistValue* field(const PlistDict& item, const char* key) {
  auto found = item.find(key);
  return found == item.end() ? nullptr : &found->second;
}

// Only a present, boolean true directory flag counts as a folder.
bool isFolder(const PlistDict& item) {
  const PlistValue* folder = field(item, kQarvRestoreItemIsDirectoryKey);
  return folder && folder->isBool() && folder->boolean();
}

// The kept items of a search, each under its path; a folder's kept descendants follow it.
void printFound(std::ostream& out, const PlistArray& items, const std::string& parent) {
  for (const PlistValue& value : items) {
    const PlistDict& item = value.dict();
    const std::string path = parent + field(item, kQarvRestoreItemNameKey)->string();
    out << StovaneVersionsCommand::itemLine(item, path) << "\n";
    // A folder's kept descendants are printed after it, with paths built by adding "/" to the
    // folder's path.
    if (const PlistValue* content = field(item, kQarvRestoreItemContentKey))
      printFound(out, content->array(), path + "/");
  }
}

}  // namespace

StovaneVersionsCommand::StovaneVersionsCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "versions",
      "List the dates of a script's backups, or with --at the items of one of them.\n"
      "Exit status: 0 listed, 1 failed, 2 wrong command line or no single backup of that date");
  command_->add_option("script", script_, "The script file, the name of a registered script, or a "
                                          "\".ZelkBackupScript\" found in a backup")
      ->required();
  CLI::Option* at = command_->add_option("--at", at_, "The backup to list: its number, latest, or (part of) its date");
  // needs(at) makes CLI11 reject path, --find and --all when --at is missing.
  command_->add_option("path", path_, "With --at: the folder of that backup to list (default: its top)")->needs(at);
  command_->add_option("--find", find_, "With --at: only items whose names contain TEXT, with the folders holding them")
      ->needs(at);
  command_->add_flag("--all", all_, "With --at: show dot files too")->needs(at);
}

// Columns: kind left-aligned in 7, size right-aligned in 14, date left-aligned in 19, then the
// path. Example: a 1234-byte file prints "file", then "1234" right-aligned, then the date and
// path. A folder gets "-" for its size and a trailing "/".
std::string StovaneVersionsCommand::itemLine(const PlistDict& item, const std::string& path) {
  const PlistValue* kind = field(item, kQarvRestoreItemKindKey);
  const PlistValue* size = field(item, kQarvRestoreItemSizeKey);
  const PlistValue* modified = field(item, kQarvRestoreItemModificationDateKey);
  const bool folder = isFolder(item);
  std::ostringstream line;
  line << std::left << std::setw(7) << (kind && kind->isString() ? kind->string() : folder ? "folder" : "file")
       << std::right << std::setw(14)
       << (folder || !size || !size->isInteger() ? std::string("-") : std::to_string(size->integer())) << "  "
       << std::left << std::setw(19)
       << (modified && modified->isDate() ? StovaneVersionChoice::display(modified->date()) : std::string("-")) << "  "
       << path << (folder ? "/" : "");
  return line.str();
}

int StovaneVersionsCommand::execute(std::ostream& out, std::ostream& err) {
  StovaneRestoreSession session;
  // open() returns an exit status on failure and nothing on success.
  if (std::optional<int> failed = session.open(script_, err)) return *failed;
  if (at_.empty()) {
    for (std::size_t i = 0; i < session.dates().size(); ++i) out << session.dateLine(i) << "\n";
    return 0;
  }
  if (std::optional<int> failed = session.chooseVersion(at_, err)) return *failed;
  std::string path = path_;
  while (!path.empty() && path.back() == '/') path.pop_back();
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  try {
    StovaneRestoreServer& server = session.server();
    const PlistDict top = server.itemAtPath(session.chosenDate(), path);
    if (!isFolder(top)) {
      out << itemLine(top, path) << "\n";
      return 0;
    }
    // The folder's handle is what the server uses to list or filter its contents.
    const std::int64_t handle = top.at(kQarvRestoreItemHandleKey).integer();
    if (!find_.empty()) {
      printFound(out, server.filter(handle, find_, all_), "");
      return 0;
    }
    for (const PlistValue& item : server.content(handle, all_))
      out << itemLine(item.dict(), item.dict().at(kQarvRestoreItemNameKey).string()) << "\n";
    return 0;
  } catch (const std::exception& e) {
    // Any failure while reading the backup is reported through the session and gives kFailed.
    StovaneRestoreSession::reportFailure(e, err);
    return StovaneRestoreSession::kFailed;
  }
}
