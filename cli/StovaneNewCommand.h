#pragma once
// "stovane new KIND NAME --source LOC... --dest LOC [options]": makes a script of one of the four kinds and
// writes it to NAME.stovane in the current folder (or --output). Locations are local paths or ftp, ftps or
// sftp URLs (a sync script takes one local source and a local destination, and --conflicts presets
// how conflicts are settled); --dest-volume names the destination's volume by UUID or label, --dest then being the path inside
// it. Filter rules come in their readable form (--rule, see StovaneFilterRuleText). A server password is read
// from standard input (--password-stdin) or, for a destination URL that names a user, typed on the
// terminal without echo; never from the command line; the daemon seals it before it is written.
// --before and --after name programs the agent runs around the copy; --then says what follows a successful run. --query makes a backup's source a
// smart folder: the files the query finds in the --scope folders (the home folder without one), side by side.
// Used on the command line's thread. execute() throws StovaneUsageError for options that do not go together.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QarvLocalFileSystemObject.h"

class QarvFileSystemObject;
class QarvScript;

class StovaneNewCommand {
 public:
  // Adds the subcommand and its options to `app`.
  explicit StovaneNewCommand(CLI::App& app);
  StovaneNewCommand(const StovaneNewCommand&) = delete;
  StovaneNewCommand& operator=(const StovaneNewCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  // Builds, checks and saves the script; returns the exit status (0, or 1 when it cannot be written).
  int execute(std::ostream& out, std::ostream& err, std::istream& in);

  // A location from a path (made absolute) or a server URL; throws std::invalid_argument with the reason.
  static std::unique_ptr<QarvFileSystemObject> locationFromText(const std::string& text);
  // A program or script to run: a local path (made absolute); throws std::invalid_argument otherwise.
  static std::unique_ptr<QarvLocalFileSystemObject> applicationFromText(const std::string& text);
  // "sleep", "shutdown" or "run:SCRIPT": the postAction and, for run, the script file's URL. Throws
  // std::invalid_argument with the reason.
  static std::pair<std::int64_t, std::optional<std::string>> followUpFromText(const std::string& text);
  // "uuid:UUID" or "label:LABEL"; throws std::invalid_argument with the reason. The path in the volume is
  // left empty.
  static QarvLocalFileSystemObject::Volume volumeFromText(const std::string& text);

 private:
  void addOptions();
  std::unique_ptr<QarvScript> makeScript() const;
  void applyBackupOptions(QarvScript& script) const;
  void applySyncOptions(QarvScript& script) const;
  void applyRules(QarvScript& script) const;
  void applySchedule(QarvScript& script) const;
  void applyPassword(QarvScript& script, std::istream& in) const;
  // False, with the reason written to `err`, when a password cannot be sealed.
  bool sealPasswords(QarvScript& script, std::ostream& err) const;
  void applyApplications(QarvScript& script) const;
  void applySmartFolder(QarvScript& script) const;
  std::unique_ptr<QarvFileSystemObject> destinationLocation() const;
  std::string outputPath() const;

  CLI::App* command_;
  std::string kind_;
  std::string name_;
  std::vector<std::string> sources_;
  std::string query_;
  std::vector<std::string> scopes_;
  bool keepLatest_ = false;
  std::string destination_;
  std::string output_;
  CLI::Option* versionsOption_ = nullptr;
  int versions_ = 0;
  bool noDelete_ = false;
  std::string conflicts_;
  std::vector<std::string> excludes_;
  std::vector<std::string> rules_;
  std::string match_;
  bool keepOnly_ = false;
  std::string every_;
  std::string start_;
  std::vector<int> ignoredErrors_;
  bool passwordStdin_ = false;
  bool ftpTls_ = false;
  std::string identityFile_;
  bool runAsRoot_ = false;
  bool force_ = false;
  std::string before_;
  std::string after_;
  std::string then_;
  std::string destVolume_;
};
