#pragma once
// "stovane restore SCRIPT PATH... --from N|DATE|latest [--to DIR | --in-place] [--overwrite]
// [--json]": restores items of one backup of the script through the caller's restore server, by
// default into a new folder "NAME restored DATE" made in the current folder, with --to into an
// existing folder, with --in-place where each item was backed up from. Items that exist at the
// destination are listed first and replaced only after "y" on a terminal or with --overwrite;
// otherwise nothing is written. The restore is followed as "run --follow" follows a run.
// Exit status: 0 restored, 1 refused, failed, stopped or not confirmed, 2 the command line was
// wrong or the version names no single date, 3 restored but some items failed.
// The command line's thread.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

class StovaneRestoreSession;

class StovaneRestoreCommand {
 public:
  explicit StovaneRestoreCommand(CLI::App& app);
  StovaneRestoreCommand(const StovaneRestoreCommand&) = delete;
  StovaneRestoreCommand& operator=(const StovaneRestoreCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  struct Item {
    std::string path;  // inside the version
    std::string name;
    std::int64_t handle = 0;
  };
  // Destination folder -> the items restored into it.
  using Plan = std::map<std::string, std::vector<Item>>;

  std::optional<Plan> plan(StovaneRestoreSession& session, std::ostream& err);
  // Whether existing items may be replaced; nothing when the restore must not go on.
  std::optional<bool> confirmReplacing(const Plan& plan, std::ostream& out, std::ostream& err);
  // Makes the new folder of a default restore; nothing (reported) when it cannot.
  std::optional<std::string> makeNewFolder(const StovaneRestoreSession& session, std::ostream& err);
  int restoreInto(StovaneRestoreSession& session, const std::string& folder, const std::vector<Item>& items,
                  bool replace, std::ostream& out, std::ostream& err);

  CLI::App* command_;
  std::string script_;
  std::vector<std::string> paths_;
  std::string from_;
  std::string to_;
  bool inPlace_ = false;
  bool overwrite_ = false;
  bool json_ = false;
};
