#pragma once
// "stovane log [SCRIPT]": the caller's run logs as the daemon keeps them, newest first, one line
// each: script, start, end, outcome, errors and the log's id (its bundle name); SCRIPT (a script
// file or a script's name) keeps that script's runs only. "--show ID" or "--last SCRIPT" prints one
// run: its report (results included), then its entries; "--csv" prints the entries as CSV instead.
// "--json" prints the list, or the run, as JSON. On a terminal, control characters in names and
// texts are shown as "?" so a file name cannot move the cursor or change colours.
// Exit status 0, 1 when the daemon does not answer or refuses the log (another user's, or none
// such), 2 for a wrong command line. The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>

#include "PlistValue.h"

class StovaneDaemonConnection;

class StovaneLogCommand {
 public:
  explicit StovaneLogCommand(CLI::App& app);
  StovaneLogCommand(const StovaneLogCommand&) = delete;
  StovaneLogCommand& operator=(const StovaneLogCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

  // One line of the list for a run summary (as request 4203 answers it).
  static std::string listLine(const PlistDict& run, bool terminal);
  // One run as request 4204 answers it: the report, then the entries.
  static std::string runText(const PlistDict& run, bool terminal);

 private:
  // The caller's runs, newest first, of `script` only when given; nothing when the daemon fails.
  std::optional<PlistArray> runs(StovaneDaemonConnection& connection, const std::string& script, std::ostream& err);
  int showRun(StovaneDaemonConnection& connection, const std::string& id, std::ostream& out, std::ostream& err);

  CLI::App* command_;
  std::string script_;
  std::string show_;
  std::string last_;
  bool json_ = false;
  bool csv_ = false;
  bool terminal_ = false;
};
