#pragma once
// "stovane pause", "stovane resume" and "stovane skip": sends one request to the engine of the run
// going now. Resume also answers "continue" to a pending stop confirmation (the engine does that).
// Exit status 0 when the engine took the request, 1 when no run is going or the engine cannot be
// reached. The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

#include "QarvEngineUIController.h"

class StovaneEngineRequestCommand {
 public:
  StovaneEngineRequestCommand(CLI::App& app, const std::string& name, const std::string& description,
                              void (QarvEngineUIController::*request)());
  StovaneEngineRequestCommand(const StovaneEngineRequestCommand&) = delete;
  StovaneEngineRequestCommand& operator=(const StovaneEngineRequestCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  CLI::App* command_;
  void (QarvEngineUIController::*request_)();
};
