#pragma once
// The engine's command line, as the daemon passes it: "-l PATH" (script file), "-n NAME" (a
// registered script by name), "-s X" (preview), "-c X" (no preview), "-t N" (launch reason),
// "-r X" (restore server), "-a COPY" (the script's content as the daemon checked it before granting
// administrator rights: a private copy owned by root), "--restore-user UID" (the user a restore
// server started as root serves: it becomes that user once it has what needs root). Every option
// takes a value; later options override earlier ones.
//
// Parsed with getopt_long, so call parse() from one thread at a time (getopt keeps global state).
// Never throws; a bad command line is an outcome, not an exception.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct QarvEngineOptions {
  enum class Outcome {
    Run,         // options understood
    NoArgument,  // nothing after the program name
    BadUsage,    // an unknown option, an option without its value or a user id that is not one
  };

  // Finds the file of a registered script by its exact name; empty when none has that name.
  using ScriptFinder = std::function<std::optional<std::string>(const std::string& name)>;

  // One "-l" or "-n", in command-line order: names are looked up only once the daemon's list of
  // registered scripts can be read, yet an unknown name must still leave an earlier "-l" in place.
  struct ScriptChoice {
    bool byName = false;
    std::string value;
  };

  Outcome outcome = Outcome::Run;
  std::string programName;  // last path component of argv[0], at most 16 characters
  std::vector<ScriptChoice> scriptChoices;
  bool preview = false;
  std::int32_t launchReason = 0;
  bool restoreServer = false;
  std::optional<uid_t> restoreUser;
  std::optional<std::string> checkedCopy;

  static QarvEngineOptions parse(const std::vector<std::string>& arguments);

  // The script file the choices name, the last one that resolves winning; empty when none does.
  std::optional<std::string> scriptPath(const ScriptFinder& findScript) const;

  // The message of a command line that is not Run: "<program>: bad usage\n" on standard error for
  // NoArgument, "bad usage" on standard output for BadUsage. Both end the engine with status 1.
  void printUsageError() const;

  static std::string programNameFrom(const std::string& argument0);
};
