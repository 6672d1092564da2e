#pragma once
// "stovane agent": runs in the user's session until SIGINT or SIGTERM and opens the applications
// that running scripts ask for before and after their copy (StovaneAgent). The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>

class StovaneAgentCommand {
 public:
  explicit StovaneAgentCommand(CLI::App& app);
  StovaneAgentCommand(const StovaneAgentCommand&) = delete;
  StovaneAgentCommand& operator=(const StovaneAgentCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  CLI::App* command_;
};
