#pragma once
// "stovane conflicts [--answer WORD]": from any terminal, shows the conflicts the running
// synchronisation asks about, one at a time as they come, and sends the answer typed for each
// (one of StovaneConflict's seven words); with --answer, gives that answer to every conflict that
// comes until the run ends. Other alerts of the run are left to its follower.
// Exit status: 0 when the run ended (or its engine went), 1 when no run is going or the engine
// cannot be reached. The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>

class QarvEngineUIController;

class StovaneConflictsCommand {
 public:
  explicit StovaneConflictsCommand(CLI::App& app);
  StovaneConflictsCommand(const StovaneConflictsCommand&) = delete;
  StovaneConflictsCommand& operator=(const StovaneConflictsCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  // Polls the engine until its run ends; throws MessagePortError for a failure other than the
  // engine going away.
  void answerUntilTheEnd(QarvEngineUIController& engine, std::ostream& out);

  CLI::App* command_;
  std::string answer_;
};
