/*
 * Builds one CLI11 app with every command object attached as a subcommand, plus an inline "show"
 * command. It parses once and hands control to the first command whose chosen() is true, falling
 * through to show. Parse errors, unknown words and StovaneUsageError all become one message on
 * err_ with exit status 2. --help goes through CLI11's own exit.
 */
#include "StovaneCommandLine.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "QarvScript.h"
#include "StovaneAgentCommand.h"
#include "StovaneConflictsCommand.h"
#include "StovaneDaemonCommand.h"
#include "StovaneEngineRequestCommand.h"
#include "StovaneFollowCommand.h"
#include "StovaneKillCommand.h"
#include "StovaneListCommand.h"
#include "StovaneLogCommand.h"
#include "StovaneNewCommand.h"
#include "StovaneMailCommand.h"
#include "StovaneRegisterCommand.h"
#include "StovaneRestoreCommand.h"
#include "StovaneRunCommand.h"
#include "StovaneScheduleCommand.h"
#include "StovaneScriptPrinter.h"
#include "StovaneStatusCommand.h"
#include "StovaneStopCommand.h"
#include "StovaneTrustHostCommand.h"
#include "StovaneSettingsCommand.h"
#include "StovaneUnregisterCommand.h"
#include "StovaneUsageError.h"
#include "StovaneVersionsCommand.h"

namespace {

// kFailed is returned when a command could not do its work, such as an unreadable script.
// kBadCommandLine is returned for every wrong command line.
const int kFailed = 1;
const int kBadCommandLine = 2;

}  // namespace

int StovaneCommandLine::run(int argc, const char* const* argv) {
  CLI::App app("stovane: make, show and run backup, synchronisation and restore scripts", "stovane");
  // Exactly one subcommand is allowed. With none, parse throws a ParseError whose text says a
  // subcommand is required.
  app.require_subcommand(1);
  // Each command object adds its subcommand and options to `app` in its constructor. Each must
  // stay alive through the dispatch below, where chosen() is asked.
  StovaneNewCommand newCommand(app);
  StovaneDaemonCommand daemonCommand(app);
  StovaneStatusCommand statusCommand(app);
  StovaneRunCommand runCommand(app);
  StovaneScheduleCommand scheduleCommand(app);
  StovaneFollowCommand followCommand(app);
  // pause, resume and skip share one class. They differ only in name, help text and the
  // QarvEngineUIController method they call.
  StovaneEngineRequestCommand pauseCommand(app, "pause", "Pause the run going now", &QarvEngineUIController::pause);
  StovaneEngineRequestCommand resumeCommand(app, "resume", "Resume the paused run (also answers a stop question with continue)",
                                            &QarvEngineUIController::resume);
  StovaneEngineRequestCommand skipCommand(app, "skip", "Skip the item the run is copying", &QarvEngineUIController::skip);
  StovaneStopCommand stopCommand(app);
  StovaneConflictsCommand conflictsCommand(app);
  StovaneRegisterCommand registerCommand(app);
  StovaneUnregisterCommand unregisterCommand(app);
  StovaneListCommand listCommand(app);
  StovaneLogCommand logCommand(app);
  StovaneKillCommand killCommand(app);
  StovaneAgentCommand agentCommand(app);
  StovaneVersionsCommand versionsCommand(app);
  StovaneRestoreCommand restoreCommand(app);
  StovaneMailCommand mailCommand(app);
  StovaneTrustHostCommand trustHostCommand(app);
  StovaneSettingsCommand settingsCommand(app);
  std::string showPath;
  CLI::App* showCommand = app.add_subcommand("show", "Print a script file readably (passwords are never shown)");
  showCommand->add_option("file", showPath, "The script file")->required();

  try {
    app.parse(argc, argv);
    if (newCommand.chosen()) return newCommand.execute(out_, err_, in_);
    if (daemonCommand.chosen()) return daemonCommand.execute(err_);
    if (statusCommand.chosen()) return statusCommand.execute(out_, err_);
    if (runCommand.chosen()) return runCommand.execute(out_, err_);
    if (scheduleCommand.chosen()) return scheduleCommand.execute(out_, err_);
    if (followCommand.chosen()) return followCommand.execute(out_, err_);
    // Since only one subcommand may be given, at most one command in this chain is chosen.
    for (StovaneEngineRequestCommand* request : {&pauseCommand, &resumeCommand, &skipCommand})
      if (request->chosen()) return request->execute(out_, err_);
    if (stopCommand.chosen()) return stopCommand.execute(out_, err_);
    if (conflictsCommand.chosen()) return conflictsCommand.execute(out_, err_);
    if (registerCommand.chosen()) return registerCommand.execute(out_, err_);
    if (unregisterCommand.chosen()) return unregisterCommand.execute(out_, err_);
    if (listCommand.chosen()) return listCommand.execute(out_, err_);
    if (logCommand.chosen()) return logCommand.execute(out_, err_);
    if (killCommand.chosen()) return killCommand.execute(out_, err_);
    if (agentCommand.chosen()) return agentCommand.execute(out_, err_);
    if (versionsCommand.chosen()) return versionsCommand.execute(out_, err_);
    if (restoreCommand.chosen()) return restoreCommand.execute(out_, err_);
    if (mailCommand.chosen()) return mailCommand.execute(out_, err_, in_);
    if (trustHostCommand.chosen()) return trustHostCommand.execute(out_, err_, in_);
    if (settingsCommand.chosen()) return settingsCommand.execute(out_, err_);
    // Reached only when no other command was chosen. As one subcommand is required, that command
    // is "show", and its required file argument has filled showPath.
    return show(showPath);
  } catch (const CLI::Success& e) {  // --help
    return app.exit(e, out_, err_);
  } catch (const CLI::ParseError& e) {
    // remaining() holds what parsing left unmatched. When no subcommand matched, its first word is
    // reported either as an unknown option (it starts with "-") or as an unknown command with the
    // list of commands. For example, "stovane frobnicate" gives: unknown command "frobnicate" (the
    // commands are ...).
    std::vector<std::string> unknown = app.remaining();
    if (app.get_subcommands().empty() && !unknown.empty())
      return usageError(unknown.front().starts_with("-")
                            ? "unknown option " + unknown.front()
                            : "unknown command \"" + unknown.front() + "\" (the commands are new, show, run, schedule, follow, pause, resume, skip, stop, conflicts, kill, register, unregister, list, log, settings, agent, versions, restore, mail, trust-host, daemon and status)");
    return usageError(e.what());
  } catch (const StovaneUsageError& e) {
    return usageError(e.what());
  }
}

// Every usage error ends with the pointer to --help.
int StovaneCommandLine::usageError(const std::string& message) {
  err_ << "stovane: " << message << "\nRun with --help for more information.\n";
  return kBadCommandLine;
}

// The path is handed to scriptWithURL as it is, and the error text it fills in is printed. A file
// that cannot be read gives status 1, not 2.
int StovaneCommandLine::show(const std::string& path) {
  std::string error;
  std::unique_ptr<QarvScript> script = QarvScript::scriptWithURL(path, &error);
  if (!script) {
    err_ << "stovane: cannot read the script: " << error << "\n";
    return kFailed;
  }
  StovaneScriptPrinter(out_).print(*script);
  return 0;
}
