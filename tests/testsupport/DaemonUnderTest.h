#pragma once
// A real StovaneDaemon for a test: its own STOVANE_ROOT, mode and log capture file, started on
// construction and ended with SIGTERM (then SIGKILL) on destruction. Its after-run power back-end
// is "none" unless the extra environment names STOVANE_POWER. Its long waits are shortened a
// hundredfold unless it is asked to keep real time.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Paths.h"
#include "TestSupport.h"

class DaemonUnderTest {
 public:
  // How the daemon, and the clients given environment(), count long waits.
  enum class Time { Shortened, Real };

  // mode: "system" or "user". The root folder is made traversable by every user, so tests can
  // talk to a system-mode daemon from a process that dropped to another uid.
  explicit DaemonUnderTest(const std::string& mode = "system", std::vector<std::string> extraEnvironment = {},
                           Time time = Time::Shortened);
  ~DaemonUnderTest();

  // The environment that points a client process at this daemon.
  std::vector<std::string> environment() const;
  // The same, by variable name, for tests that add to it.
  std::map<std::string, std::string> environmentVariables() const;
  const std::string& root() const { return root_.path(); }
  std::string runtimeFolder() const;
  std::string socketPath() const;
  const std::string& logFile() const { return logFile_; }
  std::vector<std::string> logLines() const;

  // True once the daemon answers ping, polling until `timeout` passes.
  bool waitUntilReady(std::chrono::milliseconds timeout);

  ChildProcess& process() { return *process_; }

 private:
  TestTempDir root_;
  std::string mode_;
  Time time_;
  std::string logFile_;
  std::vector<std::string> extraEnvironment_;
  std::optional<ChildProcess> process_;
};
