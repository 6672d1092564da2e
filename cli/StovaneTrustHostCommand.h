#pragma once
// "stovane trust-host sftp://HOST[:PORT] [--yes]": asks the server for its host keys (ssh-keyscan),
// shows their SHA256 fingerprints and, once the user types "yes" (or with --yes, for scripts), records
// them in this system's known-hosts file of the user, replacing keys recorded there for that server
// before. Runs to an SSH server then check their key against that file and the user's ~/.ssh/known_hosts.
// Exit status 0 when recorded, 1 when the server gave no key, the file cannot be written or the user
// declined, 2 for a URL that is not sftp. The command line's thread; execute() throws StovaneUsageError.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

class StovaneTrustHostCommand {
 public:
  explicit StovaneTrustHostCommand(CLI::App& app);
  StovaneTrustHostCommand(const StovaneTrustHostCommand&) = delete;
  StovaneTrustHostCommand& operator=(const StovaneTrustHostCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err, std::istream& in);

 private:
  CLI::App* command_;
  std::string url_;
  bool yes_ = false;
};
