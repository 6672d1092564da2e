#pragma once
// "stovane run FILE|NAME [--preview [--yes]] [--no-wait] [--follow [--json]]": asks the daemon to
// run a script now and waits for the end of that very run (the daemon's record of the launch,
// StovaneRunRecord), then prints one line: how it ended, the items that failed, the items and
// bytes copied and the time it took. With --follow it shows the progress on the way and answers
// the run's questions (StovaneFollowSession); with --preview it shows the planned actions and asks
// whether to go on (StovaneRunPreview); with --no-wait it returns once the run has started. In user
// mode a daemon is started for the user when none answers. Before asking the daemon it tells apart
// a file that is not a script (the reason, as "show" gives it) and one that is not the caller's;
// after a refusal, an engine busy with another run. The caller's ssh-agent (SSH_AUTH_SOCK) goes with
// the request, for sftp:// logins with a key only the agent holds.
// Exit status: 0 finished, 1 not started, failed or stopped, 3 finished with failed items, 4 held
// for administrator rights (StovaneRunOutcome).
// The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

class QarvDaemonCommunicationManager;

class StovaneRunCommand {
 public:
  explicit StovaneRunCommand(CLI::App& app);
  StovaneRunCommand(const StovaneRunCommand&) = delete;
  StovaneRunCommand& operator=(const StovaneRunCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  // False, with the reason on `err`, when the file is not the caller's or not a script.
  static bool runnable(const std::string& path, std::ostream& err);
  static int refused(QarvDaemonCommunicationManager& daemon, const std::string& path, std::ostream& err);

  CLI::App* command_;
  std::string file_;
  bool preview_ = false;
  bool yes_ = false;
  bool noWait_ = false;
  bool follow_ = false;
  bool json_ = false;
};
