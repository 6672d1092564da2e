#pragma once
// "stovane list": the caller's registered scripts, each with its name, kind and file, its next run
// from its schedule, and the result of its last run as the daemon recorded it.
// Exit status 0 (also when nothing is registered), 1 when the daemon does not answer.
// The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>

#include "PlistValue.h"

class QarvScript;

class StovaneListCommand {
 public:
  explicit StovaneListCommand(CLI::App& app);
  StovaneListCommand(const StovaneListCommand&) = delete;
  StovaneListCommand& operator=(const StovaneListCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  static std::string nextRun(const QarvScript& script);
  static std::string lastRun(const PlistValue* result);
  static std::string localTime(PlistDate date);

  CLI::App* command_;
};
