#pragma once
// "stovane mail": the caller's report mail settings ("mailSettings" in the caller's preferences).
//   --server HOST[:PORT] --port N --sender ADDR --recipient ADDR (repeatable, replaces the list)
//   --login NAME --auth auto|login|plain|cram-md5|digest-md5 --security starttls|tls|none
//   --ca-file PATH --timeout SECONDS
//   --password          asks for the password without echo on the terminal
//   --password-stdin    reads it as the first line of standard input
//   --clear-password    removes the stored password
//   --show              prints the settings (the password only as "set"); the default
//   --test [--send]     asks the daemon to connect and authenticate with the stored settings (and
//                       to send a test message) and prints the result code and its meaning
// The password is never taken as an argument, so it stays out of process listings and shell
// history. Exit status 0 on success, 1 on failure (also a failed test), 2 on a usage error.
// The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"

class StovaneDaemonConnection;

class StovaneMailCommand {
 public:
  explicit StovaneMailCommand(CLI::App& app);
  StovaneMailCommand(const StovaneMailCommand&) = delete;
  StovaneMailCommand& operator=(const StovaneMailCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err, std::istream& in);

  // The settings as --show prints them.
  static std::string describe(const PlistDict& settings);

 private:
  bool changesSomething() const;
  // Applies the options to `settings`; false (with the reason in `err`) when the password cannot be read.
  bool apply(PlistDict& settings, std::ostream& err, std::istream& in) const;
  int test(StovaneDaemonConnection& connection, const PlistDict& settings, std::ostream& out, std::ostream& err) const;

  CLI::App* command_;
  std::optional<std::string> server_, sender_, login_, auth_, security_, caFile_;
  std::optional<int> port_;
  std::optional<double> timeout_;
  std::vector<std::string> recipients_;
  bool password_ = false, passwordStdin_ = false, clearPassword_ = false;
  bool show_ = false, test_ = false, send_ = false;
};
