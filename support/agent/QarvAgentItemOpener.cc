/*
 * Turns an item URL sent by the engine into a decision and, when it is allowed, a child process
 * that has already ended. open() checks in a fixed order: whyNotOurs() for the script and this
 * user, then whether the URL names an existing local file, then whether its real path equals one
 * from namedApplications(). Only after that is the launch chosen by file type. run() is the one
 * place where children are started and waited for, and it polls stopRequested_ between short
 * waits. openWithDesktop() also goes through run(), once findInPath() has found the opener in the
 * PATH held in environment_.
 */
#include "QarvAgentItemOpener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "ChildProcess.h"
#include "QarvErrorNumber.h"
#include "QarvScript.h"
#include "Url.h"

namespace {

// Answer for a child that could not be started, was ended by a signal or was stopped with the
// agent; a real exit status lies in 0..255, so it cannot be mistaken for one.
constexpr std::int64_t kCannotRun = -1;
// How long run() waits on the child before it asks stopRequested_ again, so a stop is noticed
// within about this long.
constexpr std::chrono::milliseconds kWaitSlice{100};
constexpr const char* kShell = "/bin/sh";
constexpr const char* kDesktopOpener = "xdg-open";
constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The local path a descriptor's or an alert's URL names now, or nothing (a server, a bad URL).
std::optional<std::string> localPath(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  try {
    // Url::parse throws UrlError for text that is no URL, such as "prep; rm -rf /"; that case and
    // any non-file URL both give nothing, and open() reports them as not a local item.
    Url parsed = Url::parse(*url);
    if (parsed.isFile()) return parsed.path();
  } catch (const UrlError&) {
  }
  return std::nullopt;
}

std::optional<std::string> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath resolves links and ".." and fails for an item that does not exist, so a link to the
  // prep application and the application itself give the same string.
  if (!realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

bool isShellScript(const std::string& path) {
  // A ".sh" name counts without reading the file; otherwise only the first two bytes are read, and
  // a file shorter than two bytes fails the read and is not treated as a script.
  if (path.ends_with(".sh")) return true;
  std::ifstream file(path, std::ios::binary);
  char start[2] = {};
  return file.read(start, 2) && start[0] == '#' && start[1] == '!';
}

}  // namespace

QarvAgentItemOpener::QarvAgentItemOpener(const QarvScript& script, std::vector<std::string> environment,
                                         std::function<bool()> stopRequested, uid_t user)
    : script_(script), environment_(std::move(environment)), stopRequested_(std::move(stopRequested)), user_(user) {}

QarvAgentItemOpener::Outcome QarvAgentItemOpener::open(const std::string& itemURL) const {
  // Ownership is checked before the URL is even parsed, so a script of another user gets the same
  // refusal whatever item it names.
  if (std::string problem = whyNotOurs(); !problem.empty()) return {QarvAlertOpenItem, problem};
  std::optional<std::string> item = localPath(itemURL);
  std::optional<std::string> real = item ? realPath(*item) : std::nullopt;
  if (!real) return {QarvAlertOpenItem, "\"" + itemURL + "\" is not a local item that exists"};
  // Only applications whose run flag is set appear here, so an application the script names but
  // does not ask to run is refused like any other file.
  const std::vector<std::string> named = namedApplications();
  if (std::find(named.begin(), named.end(), *real) == named.end())
    return {QarvAlertOpenItem, "\"" + *real + "\" is not the application the script \"" + script_.name() +
                              "\" runs before or after its copy; it is not run"};

  struct stat st;
  if (stat(real->c_str(), &st) != 0) return {QarvAlertOpenItem, "\"" + *real + "\" cannot be read"};
  const std::string destination = destinationPath();
  // An executable regular file is started directly; a non-executable regular file that is a shell
  // script is run by /bin/sh with the same two arguments; anything else, folders included, goes to
  // the desktop opener, which gets only the path.
  if (S_ISREG(st.st_mode) && access(real->c_str(), X_OK) == 0)
    return run({*real, script_.scriptFilePath(), destination});
  if (S_ISREG(st.st_mode) && isShellScript(*real)) return run({kShell, *real, script_.scriptFilePath(), destination});
  return openWithDesktop(*real);
}

// A script that runs as another user is not ours to act for: running what it names here would run
// that user's choice of program with this user's rights. The daemon runs a script as its uid only
// when the file belongs to that user or to root, and the same holds here for the file read.
std::string QarvAgentItemOpener::whyNotOurs() const {
  if (script_.uid() != user_)
    return "the script \"" + script_.name() + "\" runs as user " + std::to_string(script_.uid()) +
           ", not as this agent's user " + std::to_string(user_);
  // Root (uid 0) is the one other owner accepted, so a root-owned script file of this user passes.
  if (script_.fileOwnerUid() != user_ && script_.fileOwnerUid() != 0)
    return "the script file " + script_.scriptFilePath() + " belongs to another user";
  return {};
}

std::vector<std::string> QarvAgentItemOpener::namedApplications() const {
  std::vector<const QarvFileSystemObject*> descriptors;
  if (const QarvPrepOptions* prep = script_.prepOptions(); prep && prep->executePrepApplication)
    descriptors.push_back(prep->prepApplication.get());
  if (const QarvPostExecutionOptions* post = script_.postExecutionOptions(); post && post->executeApplication)
    descriptors.push_back(post->postApplication.get());
  std::vector<std::string> paths;
  for (const QarvFileSystemObject* descriptor : descriptors) {
    // A flag that is set with no descriptor, or a URL that is not local or does not resolve, adds
    // nothing instead of failing the whole list.
    if (!descriptor) continue;
    std::optional<std::string> path = localPath(descriptor->currentURL());
    if (std::optional<std::string> real = path ? realPath(*path) : std::nullopt) paths.push_back(*real);
  }
  return paths;
}

// The destination as the engine reaches it now: a local path, a server URL, or "" while it cannot be
// reached.
std::string QarvAgentItemOpener::destinationPath() const {
  const QarvFileSystemObject* destination = script_.destination();
  std::optional<std::string> url = destination ? destination->currentURL() : std::nullopt;
  if (!url) return {};
  // A local URL becomes its path; any other URL, such as a server's, is passed on as written
  // because localPath() gives nothing for it.
  return localPath(url).value_or(*url);
}

QarvAgentItemOpener::Outcome QarvAgentItemOpener::run(std::vector<std::string> argv) const {
  ChildProcess::Options options;
  options.argv = std::move(argv);
  options.environment = environment_;
  options.out = ChildProcess::Stream::inherit();
  options.err = ChildProcess::Stream::inherit();
  std::optional<ChildProcess> child;
  try {
    child.emplace(ChildProcess::start(options));
  } catch (const std::exception& e) {
    // A start failure becomes -1 together with the exception text; no wait is attempted.
    return {kCannotRun, e.what()};
  }
  for (;;) {
    if (std::optional<ChildProcess::ExitStatus> status = child->waitFor(kWaitSlice)) {
      // A normal exit returns its code unchanged, non-zero included.
      if (status->exited()) return {status->exitCode, {}};
      return {kCannotRun, options.argv.front() + " ended by " + status->describe()};
    }
    // An empty stopRequested_ is never called, so the child is waited for until it ends.
    if (stopRequested_ && stopRequested_()) {
      child->terminate();
      // Waiting after terminate() reaps the child before open() returns.
      child->wait();
      return {kCannotRun, options.argv.front() + " was stopped with the agent"};
    }
  }
}

QarvAgentItemOpener::Outcome QarvAgentItemOpener::openWithDesktop(const std::string& path) const {
  const std::string opener = findInPath(kDesktopOpener);
  if (opener.empty()) return {QarvAlertOpenItem, std::string(kDesktopOpener) + " is not installed; cannot open " + path};
  return run({opener, path});
}

std::string QarvAgentItemOpener::findInPath(const std::string& program) const {
  std::string searchPath = kDefaultSearchPath;
  for (const std::string& entry : environment_)
    if (entry.starts_with("PATH=")) searchPath = entry.substr(5);
  std::size_t start = 0;
  // The test uses <= so that the segment after a trailing ':' is visited: "/a::/b" gives "/a", ""
  // (skipped) and "/b", and then start becomes size()+1 and the loop ends. An empty PATH gives one
  // empty folder and the result "".
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(':', start);
    if (end == std::string::npos) end = searchPath.size();
    const std::string folder = searchPath.substr(start, end - start);
    // Only absolute folders: a relative entry would depend on the agent's current folder.
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = folder + "/" + program;
      struct stat st;
      // The first regular executable file in PATH order wins, so a folder listed earlier shadows a
      // later one.
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}
