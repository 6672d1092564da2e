#pragma once
// "stovane register FILE": adds a script file (or a folder of scripts) the caller owns to the
// caller's registered scripts, which the daemon schedules and `stovane list` shows. Exit status 0
// when it is registered (also when it already was), 1 when the daemon does not take it.
// The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

class StovaneRegisterCommand {
 public:
  explicit StovaneRegisterCommand(CLI::App& app);
  StovaneRegisterCommand(const StovaneRegisterCommand&) = delete;
  StovaneRegisterCommand& operator=(const StovaneRegisterCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  CLI::App* command_;
  std::string file_;
};
