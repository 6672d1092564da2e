/*
 * Connects the command line to the daemon that daemonMode() selects, starting the user's own
 * daemon as a child in its own session when none answers. It also reads and writes the caller's
 * entry under "users" in the daemon's preferences, keyed by the real user id. Registered scripts
 * and name lookups build on that entry, so each of those calls is a fresh round trip to the
 * daemon.
 */
#include "StovaneDaemonConnection.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <ostream>

#include "ChildProcess.h"
#include "QarvProgramLocator.h"
#include "QarvScript.h"

extern "C" char** environ;

std::vector<std::string> StovaneDaemonConnection::currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

StovaneDaemonConnection::StovaneDaemonConnection()
    : paths_(QarvDaemonCommunicationManager::daemonMode()), daemon_(paths_), uid_(getuid()) {}

bool StovaneDaemonConnection::connect(std::ostream& err) {
  if (daemon_.isLumbreldReady()) return true;
  // Only the user's own daemon is started from here; a silent system daemon is reported and left
  // alone.
  if (paths_.mode() == Paths::Mode::System) {
    err << "stovane: the system daemon does not answer\n";
    return false;
  }
  // The user's own daemon: started in the background, in its own session, logging to syslog. It
  // says on its standard output when it serves requests; its end closes that pipe as well.
  ChildProcess::Options options;
  try {
    options.argv = {QarvProgramLocator::find("StovaneDaemon"), "--log", "syslog", "--tell-ready"};
    options.environment = currentEnvironment();
    options.environment.push_back("STOVANE_MODE=user");
    options.newSession = true;
    options.out = ChildProcess::Stream::pipe();
    ChildProcess started = ChildProcess::start(options);
    // Blocks until the child writes its ready word, closes its output, or kStartPatience passes;
    // any of the three lets the code go on and ask the daemon again below.
    waitForWord(started.stdoutPipe());
    started.detach();
  } catch (const std::exception& e) {
    err << "stovane: cannot start your daemon: " << e.what() << "\n";
    return false;
  }
  // One that gave way to a daemon started at the same moment by another command finds it here.
  if (daemon_.isLumbreldReady()) return true;
  err << "stovane: the daemon started for you does not answer\n";
  return false;
}

void StovaneDaemonConnection::waitForWord(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kStartPatience;
  for (;;) {
    // Rounded up to whole milliseconds so that a wait under 1 ms still polls rather than returning
    // early; for example, 0.4 ms left becomes 1.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    // Readable data or a hang-up ends the wait. EINTR from a signal loops round with the time that
    // is left, while any other poll error gives up at once.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
  }
}

PlistDict StovaneDaemonConnection::visiblePreferences() {
  auto reply = daemon_.send(kQarvMsgPreferences);
  // A missing reply, or one that is not a dictionary, counts as no preferences.
  return reply && reply->isDict() ? reply->dict() : PlistDict{};
}

PlistDict StovaneDaemonConnection::ownPreferences() {
  const PlistDict all = visiblePreferences();
  auto users = all.find("users");
  if (users == all.end()) return {};
  // Entries are keyed by the user id as decimal text; for example, uid 501 is under "501".
  const PlistValue* own = users->second.find(std::to_string(uid_));
  return own && own->isDict() ? own->dict() : PlistDict{};
}

void StovaneDaemonConnection::saveOwnPreferences(const PlistDict& entry) {
  // Root's request replaces the whole dictionary, so it sends back everything it was shown; other
  // users are shown, and change, only their own entry.
  PlistDict all = visiblePreferences();
  PlistValue& users = all["users"];
  // A missing or non-dictionary "users" value is replaced by an empty dictionary before the
  // caller's entry is set.
  if (!users.isDict()) users = PlistDict{};
  users.dict()[std::to_string(uid_)] = entry;
  daemon_.send(kQarvMsgSetPreferences, PlistValue(std::move(all)));
}

std::vector<QarvRegisteredScriptList::Entry> StovaneDaemonConnection::registeredScripts() {
  const PlistDict own = ownPreferences();
  std::vector<std::string> paths;
  auto registered = own.find(kRegisteredScriptPathsKey);
  if (registered != own.end() && registered->second.isArray()) {
    // Items in the array that are not strings are skipped.
    for (const PlistValue& path : registered->second.array())
      if (path.isString()) paths.push_back(path.string());
  }
  return QarvRegisteredScriptList::expand(paths, uid_);
}

std::optional<std::string> StovaneDaemonConnection::scriptPath(const std::string& nameOrFile, std::ostream& err) {
  // Filesystem errors are ignored, so an unreadable path falls through to the lookup by name.
  std::error_code ignored;
  if (std::filesystem::is_regular_file(nameOrFile, ignored))
    return std::filesystem::absolute(nameOrFile).lexically_normal().string();
  std::vector<std::string> named;
  for (const auto& entry : registeredScripts()) {
    std::string error;
    // Scripts that cannot be loaded are skipped, and their error text is dropped.
    auto script = QarvScript::scriptWithURL(entry.path, &error);
    if (script && script->name() == nameOrFile) named.push_back(entry.path);
  }
  if (named.size() == 1) return named.front();
  if (named.empty()) {
    err << "stovane: no script file and no registered script is named \"" << nameOrFile << "\"\n";
  } else {
    err << "stovane: several registered scripts are named \"" << nameOrFile << "\"; give the file instead:\n";
    for (const auto& path : named) err << "  " << path << "\n";
  }
  return std::nullopt;
}
