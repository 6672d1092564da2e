// The daemon process over its real socket: liveness, unknown numbers, sender rules, stalled
// clients and a clean stop.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <thread>

#include "ChildProcess.h"
#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "MessagePortClient.h"
#include "Paths.h"
#include "QarvDaemonMessage.h"
#include "ScopedEnv.h"

namespace {

using std::chrono::milliseconds;

// Counts lines containing `text` anywhere, so a short text like "4106" also matches longer
// messages that mention it.
int countLinesContaining(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

TEST(Daemon, AnswersPingSoonAfterStart) {
  DaemonUnderTest daemon;
  EXPECT_TRUE(daemon.waitUntilReady(milliseconds(2000)));
}

// The word a starter waits for comes only once requests are served, and then standard output is
// let go while the daemon runs on.
TEST(Daemon, SaysReadyOnItsOutputOnceItServesRequests) {
  // A user-mode daemon started by hand, not through DaemonUnderTest, so the test owns its standard
  // output pipe.
  TestTempDir root;
  ScopedEnv env;
  env.set("STOVANE_ROOT", root.path()).set("STOVANE_MODE", "user");
  // The environment set just before makes Paths compute the same runtime folder the daemon uses.
  const std::string folder = Paths(Paths::Mode::User).runtimeFolder();
  ChildProcess::Options options;
  options.argv = {builtProgram("StovaneDaemon"), "--log", "stderr", "--tell-ready"};
  options.environment = {"STOVANE_ROOT=" + root.path(), "STOVANE_MODE=user", "PATH=/usr/bin:/bin"};
  options.out = ChildProcess::Stream::pipe();
  options.err = ChildProcess::Stream::file(root.file("daemon.err"));
  ChildProcess daemon = ChildProcess::start(options);

  // Reads what the daemon writes until it closes its output, for at most ten seconds.
  std::string said;
  bool closed = false;
  // At most 100 polls of 100 ms, about ten seconds; a poll that times out or fails just starts the
  // next round.
  for (int round = 0; round < 100 && !closed; ++round) {
    pollfd entry{daemon.stdoutPipe(), POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t count = read(daemon.stdoutPipe(), buffer, sizeof buffer);
    // A read of zero means every writer of the pipe closed it: the daemon has let go of its
    // output.
    closed = count <= 0;
    if (closed) break;
    said.append(buffer, static_cast<std::size_t>(count));
    // Once a whole line has arrived, a ping sent at once must be answered, showing "ready" comes
    // only after the port serves.
    if (said.ends_with("\n")) {
      // Asked at once, without any wait for the port.
      MessagePortClient client(folder, kQarvDaemonPortName);
      EXPECT_EQ(client.sendRequest(kQarvMsgPing, std::nullopt, true, milliseconds(2000))->string(), "pong");
    }
  }
  EXPECT_EQ(said, "ready\n") << readTextFile(root.file("daemon.err"));
  EXPECT_TRUE(closed) << "the daemon still holds its output";
  // No exit status yet means the daemon is still running.
  EXPECT_FALSE(daemon.tryWait().has_value()) << "the daemon runs on after letting go of its output";
  daemon.terminate();
  EXPECT_TRUE(daemon.waitFor(std::chrono::seconds(5)).has_value());
}

TEST(Daemon, UnknownNumberGetsEmptyReplyAndOneLogLine) {
  DaemonUnderTest daemon;
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(5000)));
  MessagePortClient client(daemon.runtimeFolder(), kQarvDaemonPortName);
  // An unknown number gets an empty reply rather than a dropped connection, so the ping after it
  // still works.
  EXPECT_FALSE(client.sendRequest(4106, PlistValue("anything"), true, milliseconds(2000)).has_value());
  // A catalogue number whose handler no manager has registered yet is unknown too.
  EXPECT_FALSE(client.sendRequest(kQarvMsgIsTcxEnabled, std::nullopt, true, milliseconds(2000)).has_value());
  // The daemon still answers afterwards.
  EXPECT_EQ(client.sendRequest(kQarvMsgPing, std::nullopt, true, milliseconds(2000))->string(), "pong");

  auto lines = daemon.logLines();
  // Exactly one log line mentions 4106 at all, so the unknown message is not logged twice.
  EXPECT_EQ(countLinesContaining(lines, "4106"), 1);
  EXPECT_EQ(countLinesContaining(lines, "Unknown message:4106"), 1);
  EXPECT_EQ(countLinesContaining(lines, "Unknown message:4138"), 1);
}

TEST(Daemon, SenderRulesComeFromKernelCredentials) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  DaemonUnderTest daemon;
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(5000)));
  const std::string folder = daemon.runtimeFolder();

  ForkedChild nobody([&](ForkedChild& self) {
    // From here on the child's requests carry uid 65534 in the kernel credentials the daemon reads
    // from the socket.
    ForkedChild::becomeUser(65534, 65534);
    MessagePortClient client(folder, kQarvDaemonPortName);
    auto pong = client.sendRequest(kQarvMsgPing, std::nullopt, true, milliseconds(2000));
    // Ping is open to any user, so a string reply is expected.
    self.report(pong && pong->isString() ? pong->string() : "no reply");
    // Run results may come only from an engine this daemon started; power requests also from root.
    client.sendRequest(kQarvMsgStopScriptWithResults, PlistValue(PlistDict{{"forged", true}}), true, milliseconds(2000));
    client.sendRequest(kQarvMsgShutdownComputer, std::nullopt, true, milliseconds(2000));
    self.report("done");
    return 0;
  });
  EXPECT_EQ(nobody.nextLine(milliseconds(5000)), "pong");
  EXPECT_EQ(nobody.nextLine(milliseconds(5000)), "done");
  EXPECT_EQ(nobody.wait(), 0);

  // Root passes the power rule (and then meets the power handler, which finds no run), never the engine rule.
  MessagePortClient root(folder, kQarvDaemonPortName);
  // Root passes the power rule and reaches the handler, which refuses because no run is going on.
  root.sendRequest(kQarvMsgShutdownComputer, std::nullopt, true, milliseconds(2000));
  // Message 4114 is refused by the engine rule, which is logged with root's pid instead of as an
  // unknown message.
  root.sendRequest(kQarvMsgStartScript, PlistValue(PlistDict{}), true, milliseconds(2000));

  auto lines = daemon.logLines();
  const std::string fromNobody = "uid 65534 refused";
  EXPECT_EQ(countLinesContaining(lines, "message 4116 from pid " + std::to_string(nobody.pid())), 1);
  EXPECT_EQ(countLinesContaining(lines, "message 4118 from pid " + std::to_string(nobody.pid())), 1);
  // Each of the child's two refused requests adds one line naming its uid.
  EXPECT_EQ(countLinesContaining(lines, fromNobody), 2);
  EXPECT_EQ(countLinesContaining(lines, "message 4114 from pid " + std::to_string(getpid())), 1);
  EXPECT_EQ(countLinesContaining(lines, "shutdown computer request from pid " + std::to_string(getpid()) +
                                             " (uid 0) refused: no run is in progress"),
            1)
      << "root may ask for the power requests";
  EXPECT_EQ(countLinesContaining(lines, "Unknown message:4114"), 0) << "root is no engine child";
}

TEST(Daemon, StalledHalfFrameDoesNotDelayOthers) {
  DaemonUnderTest daemon;
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(5000)));

  int stalled = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = daemon.socketPath();
  // The size check keeps the path plus its terminating zero inside sun_path; the zeroed address
  // supplies that zero.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The magic and only two bytes of the message number, a frame the daemon can never finish
  // reading.
  const char half[] = {'S', 'T', 'V', 'Q', 0, 0};
  ASSERT_EQ(write(stalled, half, sizeof half), static_cast<ssize_t>(sizeof half));

  MessagePortClient other(daemon.runtimeFolder(), kQarvDaemonPortName);
  // Another client's ping must still be answered within two seconds while the stalled connection
  // stays open.
  auto reply = other.sendRequest(kQarvMsgPing, std::nullopt, true, milliseconds(2000));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->string(), "pong");
  close(stalled);
}

TEST(Daemon, SigtermEndsCleanlyAndRemovesTheSocket) {
  DaemonUnderTest daemon;
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(5000)));
  struct stat st {};
  ASSERT_EQ(stat(daemon.socketPath().c_str(), &st), 0);

  // terminate sends SIGTERM, which the daemon must answer with exit code 0 and by deleting its
  // socket file.
  daemon.process().terminate();
  auto status = daemon.process().waitFor(milliseconds(5000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exitCode, 0);
  EXPECT_NE(stat(daemon.socketPath().c_str(), &st), 0);
}

TEST(Daemon, SecondDaemonOnTheSameFoldersRefusesToStart) {
  DaemonUnderTest daemon;
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(5000)));
  std::map<std::string, std::string> env;
  // Splits each "KEY=VALUE" entry at its first '=' into the map runCommand takes.
  for (const auto& entry : daemon.environment()) env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  auto second = runCommand({builtProgram("StovaneDaemon"), "--log", "stderr"}, env);
  // The second daemon sees the first one on the same folders and exits with status 1.
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_NE(second.err.find("another daemon is running"), std::string::npos) << second.err;
  EXPECT_TRUE(daemon.waitUntilReady(milliseconds(2000))) << "the first daemon keeps its port";
}

TEST(Daemon, BadOptionsAreRefused) {
  // An unknown --log value is a usage error: exit status 2 and a message naming the option.
  auto result = runCommand({builtProgram("StovaneDaemon"), "--log", "printer"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.err.find("--log"), std::string::npos) << result.err;
}

}  // namespace
