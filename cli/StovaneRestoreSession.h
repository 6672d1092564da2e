#pragma once
// What "stovane versions" and "stovane restore" share: the daemon, the caller's restore server with
// the script selected (a registered script's name or a script file, a ".ZelkBackupScript" kept in
// a backup included), the dates of its backups, and the version the user named among them.
// Owns the daemon connection and the server client; the command line's thread. Reports failures
// on `err` and answers the exit status: 1 the server or the script failed, 2 the version named no
// single date (the dates it fits are listed). Requests made later throw as StovaneRestoreServer's.

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StovaneDaemonConnection.h"
#include "StovaneRestoreServer.h"

class StovaneRestoreSession {
 public:
  static constexpr int kFailed = 1;
  static constexpr int kNoSuchVersion = 2;

  // Reaches the server and selects the script; nothing on success, else the exit status.
  std::optional<int> open(const std::string& script, std::ostream& err);
  // Selects the version the user typed; nothing on success, else the exit status.
  std::optional<int> chooseVersion(const std::string& typed, std::ostream& err);

  StovaneRestoreServer& server() { return *server_; }
  const std::string& scriptPath() const { return scriptPath_; }
  const std::string& scriptName() const { return scriptName_; }
  const std::vector<PlistDate>& dates() const { return dates_; }
  PlistDate chosenDate() const { return dates_[chosen_]; }

  // "  N  DATE" for the date at `index`.
  std::string dateLine(std::size_t index) const;
  // How the command line reports a failed request.
  static void reportFailure(const std::exception& failure, std::ostream& err);

 private:
  StovaneDaemonConnection connection_;
  std::unique_ptr<StovaneRestoreServer> server_;
  std::string scriptPath_;
  std::string scriptName_;
  std::vector<PlistDate> dates_;
  std::size_t chosen_ = 0;
};
