/*
 * Adds the "daemon" subcommand and, when it is chosen, finds the StovaneDaemon program and
 * replaces this process with it. The chosen mode is passed through STOVANE_MODE and the log target
 * as --log.
 */
#include "StovaneDaemonCommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "QarvProgramLocator.h"

StovaneDaemonCommand::StovaneDaemonCommand(CLI::App& app) {
  command_ = app.add_subcommand("daemon", "Run the daemon in the foreground (your own, unless --system)");
  command_->add_flag("--system", system_, "Run the system-wide daemon (as root)");
  command_->add_option("--log", log_, "Where log lines go")->check(CLI::IsMember({"syslog", "stderr"}));
}

int StovaneDaemonCommand::execute(std::ostream& err) {
  std::string program;
  try {
    program = QarvProgramLocator::find("StovaneDaemon");
  } catch (const std::exception& e) {
    err << "stovane: " << e.what() << "\n";
    return 1;
  }
  if (system_ && geteuid() != 0) {
    err << "stovane: the system daemon runs as root\n";
    return 1;
  }
  // The third argument 1 overwrites any STOVANE_MODE this process inherited, so the flag alone
  // decides the daemon's mode.
  setenv("STOVANE_MODE", system_ ? "system" : "user", 1);
  std::vector<char*> argv = {program.data(), const_cast<char*>("--log"), log_.data(), nullptr};
  execv(program.c_str(), argv.data());
  // Reached only when execv failed, and errno still holds its reason.
  err << "stovane: cannot start " << program << ": " << std::strerror(errno) << "\n";
  return 1;
}
