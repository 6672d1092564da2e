// "stovane run" as a user runs it: the user's daemon is started on demand, launches the engine on
// the script, trusts that engine's run messages, and refuses scripts the sender does not own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "MessagePortClient.h"
#include "QarvDaemonMessage.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;

std::string makeScript(const TestTempDir& dir, const std::string& name) {
  std::filesystem::create_directories(dir.file("src"));
  std::filesystem::create_directories(dir.file("dst"));
  writeTextFile(dir.file("src/a.txt"), "a");
  const std::string file = dir.file(name + ".stovane");
  CommandResult made = runCommand({builtProgram("stovane"), "new", "backup", name, "--source", dir.file("src"),
                                   "--dest", dir.file("dst"), "--run-as-root", "-o", file});
  EXPECT_EQ(made.exitStatus, 0) << made.err;
  return file;
}

// The process serving a socket, from the kernel's credentials of the connection; -1 when none does.
pid_t processServing(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  ucred peer{};
  socklen_t length = sizeof(peer);
  const bool found = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  close(fd);
  return found ? peer.pid : -1;
}

TEST(StovaneRunCommand, StartsTheUsersDaemonAndRunsTheEngineOnTheScript) {
  TestTempDir dir;
  const std::string script = makeScript(dir, "Daily");
  const std::string log = dir.file("log");
  std::map<std::string, std::string> env = {
      {"STOVANE_ROOT", dir.file("root")}, {"STOVANE_MODE", "user"}, {"STOVANE_LOG_FILE", log}, {"STOVANE_TIME_SCALE", "0.01"}};

  CommandResult run = runCommand({builtProgram("stovane"), "run", script}, env);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("run of " + script + " started"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ended"), std::string::npos) << run.out;

  const std::string lines = readTextFile(log);
  // The engine's run messages passed the engine-only rule (the daemon knew that pid as its child)
  // and the run's log was kept in the daemon's log folder.
  EXPECT_EQ(lines.find("message 4114 from"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("it is not the engine of the run in progress"), std::string::npos) << lines;
  bool kept = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("root")))
    kept = kept || entry.path().extension() == ".qrvlogs";
  EXPECT_TRUE(kept);

  CommandResult status = runCommand({builtProgram("stovane"), "status"}, env);
  EXPECT_NE(status.out.find("engine: idle"), std::string::npos) << status.out;
  // Only the daemon this test started goes: others may be running beside it.
  const pid_t daemon = processServing(dir.file("root") + "/run/user/" + std::to_string(getuid()) + "/stovane/" +
                                      kQarvDaemonPortName);
  ASSERT_GT(daemon, 0);
  kill(daemon, SIGTERM);
}

TEST(StovaneRunCommand, DaemonRefusesScriptsTheSenderDoesNotOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  DaemonUnderTest daemon;
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(5000)));
  TestTempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string script = makeScript(dir, "RootOnly");
  const std::string folder = daemon.runtimeFolder();

  ForkedChild nobody([&](ForkedChild& self) {
    ForkedChild::becomeUser(65534, 65534);
    MessagePortClient client(folder, kQarvDaemonPortName);
    auto started = client.sendRequest(kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script), true,
                                      milliseconds(2000));
    self.report(started && started->isBool() && !started->boolean() ? "refused" : "started");
    return 0;
  });
  EXPECT_EQ(nobody.nextLine(milliseconds(5000)), "refused");
  EXPECT_EQ(nobody.wait(), 0);
  EXPECT_NE(readTextFile(daemon.logFile()).find("launch refused for uid 65534"), std::string::npos);
}

}  // namespace
