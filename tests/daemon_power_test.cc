// The after-run power requests through a real daemon over its socket. The daemon writes its
// actions through the file back-end; a stand-in engine (a small Python program the daemon starts
// in place of StovaneEngine) sends the request named in the file "<script>.message" ("NUMBER" or
// "NUMBER ARGUMENT") from its own pid, then runs while a "hold" file exists.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "QarvDaemonMessage.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
constexpr uid_t kNobody = 65534;

const char kStandInEngine[] = R"(#!/usr/bin/python3
import os, plistlib, socket, struct, sys, time
here = os.path.dirname(os.path.abspath(__file__))
script = sys.argv[sys.argv.index("-l") + 1]
message_file = script + ".message"
if os.path.exists(message_file):
    number, _, argument = open(message_file).read().partition(" ")
    payload = plistlib.dumps(argument, fmt=plistlib.FMT_BINARY) if argument else b""
    port = os.path.join(os.environ["STOVANE_ROOT"], "run/stovane/Quarnel StovaneDaemon")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(port)
        # Frame: magic "STVQ", message number, flags (wants a reply, has data), length, payload.
        flags = 1 | (2 if payload else 0)
        s.sendall(struct.pack(">IiII", 0x53545651, int(number), flags, len(payload)) + payload)
        s.recv(16)
while os.path.exists(os.path.join(here, "hold")):
    time.sleep(0.02)
)";

int countLinesContaining(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// A backup script of one small file whose run is followed by `then` ("sleep" or "shutdown"). A
// root test's script runs as root, since its folders are root's.
std::string makeBackupScript(const TestTempDir& work, const std::string& name, const std::string& then) {
  const std::string folder = work.file(name);
  std::filesystem::create_directories(folder + "/src");
  std::filesystem::create_directories(folder + "/dst");
  writeTextFile(folder + "/src/a.txt", "a");
  const std::string file = folder + "/" + name + ".stovane";
  std::vector<std::string> argv = {builtProgram("stovane"), "new", "backup", name, "--source", folder + "/src",
                                   "--dest", folder + "/dst", "--then", then, "-o", file};
  if (geteuid() == 0) argv.push_back("--run-as-root");
  CommandResult made = runCommand(argv);
  EXPECT_EQ(made.exitStatus, 0) << made.err;
  return file;
}

// The text of `path` once it is `expected` (the action comes after a delay), or what it holds then.
std::string fileOnceItHolds(const std::string& path, const std::string& expected) {
  for (int attempt = 0; attempt < 250; ++attempt) {
    if (std::filesystem::exists(path) && readTextFile(path) == expected) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return std::filesystem::exists(path) ? readTextFile(path) : "";
}

class DaemonPower : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(work_.path().c_str(), 0755);
    engineFolder_ = work_.file("libexec");
    std::filesystem::create_directories(engineFolder_);
    writeTextFile(engineFolder_ + "/StovaneEngine", kStandInEngine);
    chmod((engineFolder_ + "/StovaneEngine").c_str(), 0755);
    powerFile_ = work_.file("power");
    daemon_.emplace("system", std::vector<std::string>{"STOVANE_LIBEXEC=" + engineFolder_,
                                                       "STOVANE_POWER=file:" + powerFile_});
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(5000)));
    folder_ = daemon_->runtimeFolder();
  }

  std::string makeScript(const std::string& name, const std::string& then) {
    return makeBackupScript(work_, name, then);
  }

  // What the engine of a run of `script` sends to the daemon.
  void engineSends(const std::string& script, std::int32_t message, const std::string& argument = "") {
    writeTextFile(script + ".message", std::to_string(message) + (argument.empty() ? "" : " " + argument));
  }

  void hold(bool on) {
    if (on) writeTextFile(engineFolder_ + "/hold", "");
    else std::filesystem::remove(engineFolder_ + "/hold");
  }

  bool waitUntilIdle() { return waitForTrue(folder_, kQarvMsgCanRunScript); }

  TestTempDir work_;
  std::string engineFolder_;
  std::string powerFile_;
  std::optional<DaemonUnderTest> daemon_;
  std::string folder_;
};

TEST_F(DaemonPower, EngineOfTheRunGetsTheActionItsScriptAsksFor) {
  struct Case {
    const char* then;
    std::int32_t message;
    const char* writtenSoFar;
  } cases[] = {
      {"sleep", kQarvMsgSleepComputer, "sleep\n"},
      {"shutdown", kQarvMsgShutdownComputer, "sleep\nshutdown\n"},
  };
  for (const Case& c : cases) {
    const std::string script = makeScript(std::string("Then-") + c.then, c.then);
    engineSends(script, c.message);
    ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script))));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(fileOnceItHolds(powerFile_, c.writtenSoFar), c.writtenSoFar) << c.then;
  }
  EXPECT_EQ(countLinesContaining(daemon_->logLines(), "computer requested by pid "), 2);
}

TEST_F(DaemonPower, RequestsTheRunningScriptDoesNotBackAreRefused) {
  // The engine asks to sleep while its script wants the computer shut down.
  const std::string script = makeScript("WantsShutdown", "shutdown");
  engineSends(script, kQarvMsgSleepComputer);
  hold(true);
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script))));

  // Another process, not root, asks for what the script wants while the run goes on.
  pid_t other = getpid();
  if (geteuid() == 0) {
    const std::string folder = folder_;
    ForkedChild nobody([&](ForkedChild& self) {
      ForkedChild::becomeUser(kNobody, kNobody);
      request(folder, kQarvMsgShutdownComputer);
      self.report("sent");
      return 0;
    });
    EXPECT_EQ(nobody.nextLine(milliseconds(5000)), "sent");
    EXPECT_EQ(nobody.wait(), 0);
    other = nobody.pid();
  } else {
    request(folder_, kQarvMsgShutdownComputer);
  }
  hold(false);
  ASSERT_TRUE(waitUntilIdle());
  // Give a wrongly accepted request more than its (scaled) delay to show up.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(powerFile_));

  auto lines = daemon_->logLines();
  EXPECT_EQ(countLinesContaining(lines, "does not ask for it after its run (postAction 4)"), 1);
  EXPECT_EQ(countLinesContaining(lines, "message 4118 from pid " + std::to_string(other)), 1);
  EXPECT_EQ(countLinesContaining(lines, "computer requested by"), 0);
}

TEST_F(DaemonPower, RunQueuedByAnEngineKeepsItsOwnAfterRunAction) {
  // The first run's engine queues a script and asks for nothing itself; the queued run is judged
  // by its own script (sleep), not by the first one's (shut down).
  const std::string first = makeScript("First", "shutdown");
  const std::string queued = makeScript("Queued", "sleep");
  engineSends(first, kQarvMsgLaunchScriptAfterCurrent, queued);
  engineSends(queued, kQarvMsgSleepComputer);
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(first))));
  EXPECT_EQ(fileOnceItHolds(powerFile_, "sleep\n"), "sleep\n") << readTextFile(daemon_->logFile());
}

// The real engine, started by the real daemon for "stovane run", asks for what its script wants.
TEST(DaemonPowerEndToEnd, RealRunOfAScriptThatAsksToSleepPutsTheComputerToSleep) {
  TestTempDir work;
  chmod(work.path().c_str(), 0755);
  const std::string power = work.file("power");
  DaemonUnderTest daemon("system", {"STOVANE_POWER=file:" + power});
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(5000)));
  const std::string script = makeBackupScript(work, "Nightly", "sleep");

  CommandResult run =
      runCommand({builtProgram("stovane"), "run", script}, {{"STOVANE_ROOT", daemon.root()}, {"STOVANE_MODE", "system"}});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  bool copied = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work.file("Nightly/dst")))
    copied = copied || entry.path().filename() == "a.txt";
  EXPECT_TRUE(copied) << "the run itself was done";
  EXPECT_EQ(fileOnceItHolds(power, "sleep\n"), "sleep\n") << readTextFile(daemon.logFile());
}

}  // namespace
