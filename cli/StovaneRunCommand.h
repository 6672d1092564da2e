#pragma once
// "stovane run FILE|NAME [--preview] [--no-wait] [--follow [--json]]": asks the daemon to run a script now
// and, unless told not to, waits until the run has ended; with --follow it shows the run's progress,
// answers its questions from standard input and reports its outcome (StovaneFollowSession). In user
// mode a daemon is started for the user when none answers. Exit status: 1 when the run could not
// start; else 0 once it has ended, or with --follow the outcome's status (StovaneRunOutcome).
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
  void waitForTheEnd(QarvDaemonCommunicationManager& daemon) const;

  CLI::App* command_;
  std::string file_;
  bool preview_ = false;
  bool noWait_ = false;
  bool follow_ = false;
  bool json_ = false;
};
