#pragma once
// "stovane kill": asks the daemon to end the run going now at once (the engine is signalled, no
// clean stop; see "stovane stop" for that) and waits until it has ended. The daemon ends only runs
// of the caller's own scripts (root: any). Exit status 0 when the run has ended, 1 when no run was
// going or it did not end. The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>

class StovaneKillCommand {
 public:
  explicit StovaneKillCommand(CLI::App& app);
  StovaneKillCommand(const StovaneKillCommand&) = delete;
  StovaneKillCommand& operator=(const StovaneKillCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  CLI::App* command_;
  double waitSeconds_ = 15;
};
