#pragma once
// "stovane list": the caller's registered scripts, each with its name, kind and file, its next run
// from its schedule, why a run that starts by itself would wait now (its user is not at the
// computer), and the result of its last run as the daemon recorded it.
// Exit status 0 (also when nothing is registered), 1 when the daemon does not answer.
// The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>

#include "Paths.h"
#include "PlistValue.h"

class QarvScript;

class StovaneListCommand {
 public:
  explicit StovaneListCommand(CLI::App& app);
  StovaneListCommand(const StovaneListCommand&) = delete;
  StovaneListCommand& operator=(const StovaneListCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

  // A date as the command line shows it: local time with its zone.
  static std::string localTime(PlistDate date);

 private:
  static std::string nextRun(const QarvScript& script);
  // Why the script's scheduled or volume-triggered runs would not start now; empty when they would.
  static std::optional<std::string> waiting(const QarvScript& script, Paths::Mode daemonMode);
  static std::string lastRun(const PlistValue* result);

  CLI::App* command_;
};
