#pragma once
// "stovane follow [--json]": shows the progress of the run going now until it ends, answers its
// alerts from standard input, and exits with the run's outcome (StovaneRunOutcome): 0 finished,
// 1 failed, stopped or no run going, 3 finished with failed items. The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>

class StovaneFollowCommand {
 public:
  explicit StovaneFollowCommand(CLI::App& app);
  StovaneFollowCommand(const StovaneFollowCommand&) = delete;
  StovaneFollowCommand& operator=(const StovaneFollowCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  CLI::App* command_;
  bool json_ = false;
};
