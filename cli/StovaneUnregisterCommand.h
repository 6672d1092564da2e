#pragma once
// "stovane unregister FILE": removes a script file (or folder) from the caller's registered
// scripts. Exit status 0 when it is no longer registered, 1 when it was not registered or the
// daemon does not answer. The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

class StovaneUnregisterCommand {
 public:
  explicit StovaneUnregisterCommand(CLI::App& app);
  StovaneUnregisterCommand(const StovaneUnregisterCommand&) = delete;
  StovaneUnregisterCommand& operator=(const StovaneUnregisterCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  CLI::App* command_;
  std::string file_;
};
