#pragma once
// "stovane schedule FILE": sets when a script runs by itself and saves it into the script file.
//   --every N{m,h,d,w,M} [--at HH:MM | --start "YYYY-MM-DD HH:MM"]   a repeating run
//   --once "YYYY-MM-DD HH:MM"                                          a single run
//   --add         keep the entries already there and add this one (default: replace them)
//   --wake        wake the computer for the runs; --when-logged-out  run while the user is away
//   --off         stop running the script by itself (its entries are kept)
// After saving it tells a daemon that may be listening that the script changed, and warns when the
// runs would wait for the script's user to be at the computer.
// The command line's thread. execute() throws StovaneUsageError for options that do not go
// together; it returns 1 when the script cannot be read or written.

#include <CLI/CLI.hpp>
#include <ctime>
#include <iosfwd>
#include <string>

class QarvScript;
class QarvSchedulingEntry;

class StovaneScheduleCommand {
 public:
  explicit StovaneScheduleCommand(CLI::App& app);
  StovaneScheduleCommand(const StovaneScheduleCommand&) = delete;
  StovaneScheduleCommand& operator=(const StovaneScheduleCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

 private:
  void checkCombination() const;
  QarvSchedulingEntry entry(std::time_t now) const;
  void apply(QarvScript& script) const;
  static void tellDaemon(const QarvScript& script);

  CLI::App* command_;
  std::string file_;
  std::string every_;
  std::string at_;
  std::string start_;
  std::string once_;
  bool add_ = false;
  bool wake_ = false;
  bool whenLoggedOut_ = false;
  bool off_ = false;
};
