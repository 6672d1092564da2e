/*
 * Starts a StovaneDaemon child in a private root folder and tells clients how to reach it. The
 * constructor builds the daemon's environment from environment(), PATH, a power back-end default
 * and the extra entries, then starts the process. The same environment() feeds clients and
 * environmentVariables(). socketPath() and runtimeFolder() work out where the daemon's port lives
 * from the mode and the test's uid, and waitUntilReady() pings that port until it answers. The
 * destructor ends a daemon that is still running.
 */
#include "DaemonUnderTest.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "DaemonPortRequests.h"

namespace {

// The message that answers "pong", as every client of the daemon knows it.
constexpr int kPing = 4108;

}  // namespace

DaemonUnderTest::DaemonUnderTest(const std::string& mode, std::vector<std::string> extraEnvironment, Time time)
    : mode_(mode), time_(time), extraEnvironment_(std::move(extraEnvironment)) {
  chmod(root_.path().c_str(), 0755);
  logFile_ = root_.file("daemon.log");
  writeTextFile(logFile_, "");
  // 0666 lets the log be written whatever uid the writer runs as.
  chmod(logFile_.c_str(), 0666);
  ChildProcess::Options options;
  options.argv = {builtProgram("StovaneDaemon"), "--log", "stderr"};
  options.environment = environment();
  options.environment.push_back("PATH=/usr/bin:/bin");
  // A test never puts the machine it runs on to sleep or shuts it down, unless it names a back-end.
  if (std::none_of(extraEnvironment_.begin(), extraEnvironment_.end(),
                   [](const std::string& entry) { return entry.starts_with("STOVANE_POWER="); }))
    options.environment.push_back("STOVANE_POWER=none");
  // Extra entries are added last, after every default entry.
  for (const auto& entry : extraEnvironment_) options.environment.push_back(entry);
  options.err = ChildProcess::Stream::appendTo(root_.file("daemon.stderr"));
  process_.emplace(ChildProcess::start(options));
}

DaemonUnderTest::~DaemonUnderTest() {
  // There is nothing to end when there is no process or the test has already reaped it.
  if (!process_ || process_->reaped()) return;
  process_->terminate();
  // SIGTERM comes first so the daemon can shut down; SIGKILL is sent only after 5 s without an
  // exit.
  if (!process_->waitFor(std::chrono::seconds(5))) process_->kill();
}

std::vector<std::string> DaemonUnderTest::environment() const {
  std::vector<std::string> entries = {"STOVANE_ROOT=" + root_.path(), "STOVANE_MODE=" + mode_,
                                       "STOVANE_LOG_FILE=" + logFile_};
  if (time_ == Time::Shortened) entries.push_back("STOVANE_TIME_SCALE=0.01");
  return entries;
}

std::map<std::string, std::string> DaemonUnderTest::environmentVariables() const {
  std::map<std::string, std::string> variables;
  for (const std::string& entry : environment()) {
    const auto equals = entry.find('=');
    // Splits at the first '=': "STOVANE_MODE=system" gives STOVANE_MODE mapped to system, and any
    // later '=' stays in the value.
    variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return variables;
}

std::string DaemonUnderTest::runtimeFolder() const {
  std::string socket = socketPath();
  // Drops the last path part, so .../stovane/<port name> gives .../stovane.
  return socket.substr(0, socket.rfind('/'));
}

std::string DaemonUnderTest::socketPath() const {
  // Paths reads STOVANE_ROOT from the environment; work it out the same way the daemon does.
  const bool system = mode_ == "system";
  // In user mode the uid of the test process is used: for uid 1000 this gives
  // <root>/run/user/1000/stovane/ followed by the port name.
  return system ? root_.path() + "/run/stovane/" + kDaemonUnderTestPortName
                : root_.path() + "/run/user/" + std::to_string(getuid()) + "/stovane/" + kDaemonUnderTestPortName;
}

std::vector<std::string> DaemonUnderTest::logLines() const {
  std::vector<std::string> lines;
  std::istringstream in(readTextFile(logFile_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool DaemonUnderTest::waitUntilReady(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      // Each ping waits at most 500 ms, which keeps every try short. Errors such as a port that
      // has not been made yet are ignored and retried after 20 ms.
      auto reply = request(runtimeFolder(), kPing, std::nullopt, std::chrono::milliseconds(500));
      if (reply && reply->isString() && reply->string() == "pong") return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
