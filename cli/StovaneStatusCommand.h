#pragma once
// "stovane status [--wait SECONDS]": tells whether a daemon answers (the system's, else the user's
// own) and whether an engine is running. Exit status 0 when a daemon answers, 1 when none does.
// The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>

class StovaneStatusCommand {
 public:
  explicit StovaneStatusCommand(CLI::App& app);
  StovaneStatusCommand(const StovaneStatusCommand&) = delete;
  StovaneStatusCommand& operator=(const StovaneStatusCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  CLI::App* command_;
  double waitSeconds_ = 0;
};
