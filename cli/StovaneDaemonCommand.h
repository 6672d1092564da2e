#pragma once
// "stovane daemon [--system] [--log syslog|stderr]": runs StovaneDaemon in the foreground, in user
// mode (state under the user's folders) unless --system is given. The command line's thread;
// execute() replaces this process with the daemon and returns only when that fails.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

class StovaneDaemonCommand {
 public:
  explicit StovaneDaemonCommand(CLI::App& app);
  StovaneDaemonCommand(const StovaneDaemonCommand&) = delete;
  StovaneDaemonCommand& operator=(const StovaneDaemonCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& err);

 private:
  CLI::App* command_;
  bool system_ = false;
  std::string log_ = "stderr";
};
