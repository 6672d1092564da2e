/*
 * Turns the argument vector into a QarvEngineOptions value with getopt_long, recording a bad
 * command line as an outcome rather than failing. Script names are only stored here; scriptPath
 * resolves them later through a finder the caller supplies. printUsageError then reports whichever
 * non-Run outcome parse left.
 */
#include "QarvEngineOptions.h"

#include <getopt.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kMaxProgramName = 16;
constexpr int kRestoreUserOption = 256;  // beyond every option letter

// A user id in decimal, nothing around it; (uid_t)-1 means "no user" to the kernel, so it is none.
std::optional<uid_t> userIdFrom(const char* text) {
  const std::string_view digits(text);
  uid_t uid = 0;
  // from_chars takes no sign, spaces or prefix, so "-1", " 5" and "" fail. A value beyond uid_t's
  // range gives an error. "12x" stops at the x, leaving end short of the text's end.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (error != std::errc() || end != digits.data() + digits.size() || uid == static_cast<uid_t>(-1))
    return std::nullopt;
  return uid;
}

}  // namespace

std::string QarvEngineOptions::programNameFrom(const std::string& argument0) {
  std::string::size_type slash = argument0.rfind('/');
  // For "a/b/Engine" the name is "Engine". Without a slash the whole argument is kept. An empty
  // argv[0] gives an empty name.
  std::string name = slash == std::string::npos ? argument0 : argument0.substr(slash + 1);
  return name.substr(0, kMaxProgramName);
}

QarvEngineOptions QarvEngineOptions::parse(const std::vector<std::string>& arguments) {
  QarvEngineOptions options;
  options.programName = programNameFrom(arguments.empty() ? std::string() : arguments.front());
  // Only the program name was given, which printUsageError reports on standard error, unlike
  // BadUsage.
  if (arguments.size() < 2) {
    options.outcome = Outcome::NoArgument;
    return options;
  }

  // getopt wants mutable C strings; keep copies alive for the whole parse.
  std::vector<std::string> storage(arguments);
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  opterr = 0;  // the only diagnostic is our own "bad usage"
  optind = 0;  // a full restart of getopt's scan, also when called twice in one process
  static const option kLongOptions[] = {{"restore-user", required_argument, nullptr, kRestoreUserOption},
                                        {nullptr, 0, nullptr, 0}};
  int letter;
  // Every letter in the option string takes a value. A trailing "-s" with nothing after it, or a
  // bare "--restore-user", makes getopt_long return '?', which falls to the default case as
  // BadUsage.
  while ((letter = getopt_long(static_cast<int>(storage.size()), argv.data(), "n:l:s:c:t:r:a:", kLongOptions,
                               nullptr)) != -1) {
    switch (letter) {
      case 'l':
        options.scriptChoices.push_back({false, optarg});
        break;
      case 'n':
        options.scriptChoices.push_back({true, optarg});
        break;
      case 's':
        // "-s" and "-c" ignore their values; whichever comes last decides preview.
        options.preview = true;
        break;
      case 'c':
        options.preview = false;
        break;
      case 't':
        // atoi turns a non-numeric value into 0 instead of reporting an error.
        options.launchReason = std::atoi(optarg);
        break;
      case 'r':
        options.restoreServer = true;
        break;
      case 'a':
        options.checkedCopy = optarg;
        break;
      case kRestoreUserOption:
        // A later "--restore-user" replaces an earlier one. Any text userIdFrom refuses stops the
        // parse at once.
        options.restoreUser = userIdFrom(optarg);
        if (!options.restoreUser) {
          options.outcome = Outcome::BadUsage;
          return options;
        }
        break;
      default:
        options.outcome = Outcome::BadUsage;
        return options;
    }
  }
  return options;
}

// An "-l" always takes over. An "-n" takes over only when the finder knows the name. So "-l a -n
// missing" yields a, and "-n known -l b" yields b.
std::optional<std::string> QarvEngineOptions::scriptPath(const ScriptFinder& findScript) const {
  std::optional<std::string> path;
  for (const ScriptChoice& choice : scriptChoices) {
    if (!choice.byName) {
      path = choice.value;
    } else if (std::optional<std::string> found = findScript(choice.value)) {
      path = found;
    }
  }
  return path;
}

void QarvEngineOptions::printUsageError() const {
  if (outcome == Outcome::NoArgument) {
    std::fprintf(stderr, "%s: bad usage\n", programName.c_str());
  } else if (outcome == Outcome::BadUsage) {
    std::fputs("bad usage", stdout);
  }
}
