// A run started through the daemon logs in to a real sshd with a key that only the ssh-agent of the
// user's "stovane run" holds: the daemon hands the agent's socket to the engine, but not through a
// symbolic link to it, which it refuses to follow.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>

#include "DaemonUnderTest.h"
#include "SshServerUnderTest.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

class SftpAgentRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the whole fixture unless SshServerUnderTest::usable() reports that a throwaway sshd
    // can be started here.
    if (!SshServerUnderTest::usable()) GTEST_SKIP() << "needs root and sshd";
    server_.emplace();
    fs::create_directories(home_.file(".ssh"));
    fs::create_directories(server_->home() + "/backup");
    daemon_.emplace("system", std::vector<std::string>{"HOME=" + home_.path()});
    ASSERT_TRUE(daemon_->waitUntilReady(std::chrono::milliseconds(5000)));
    // Splits each daemon environment entry at its first '=', so a value that holds '=' stays
    // whole: "A=b=c" gives key "A" and value "b=c".
    for (const std::string& entry : daemon_->environment())
      env_[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    env_["HOME"] = home_.path();
    // With no agent socket in the base environment, the setup commands run without one, and a run
    // can only reach the agent that runWithAgent names.
    env_.erase("SSH_AUTH_SOCK");
    // Records the server's host key before the script is made, so neither run stops at host-key
    // checking and only the agent decides the login.
    CommandResult trusted = runCommand(
        {builtProgram("stovane"), "trust-host", "sftp://127.0.0.1:" + std::to_string(server_->port()), "--yes"}, env_);
    ASSERT_EQ(trusted.exitStatus, 0) << trusted.err;
    fs::create_directories(work_.file("source"));
    writeTextFile(work_.file("source/file"), "through the agent");
    CommandResult made = runCommand({builtProgram("stovane"), "new", "backup", "Agent", "-s", work_.file("source"),
                                     "-d", server_->url("/~/backup"), "-o", script()},
                                    env_);
    ASSERT_EQ(made.exitStatus, 0) << made.err;
  }

  std::string script() const { return work_.file("agent.stovane"); }
  // Works on a copy of env_, so each run carries only the socket it is given and env_ stays
  // agent-free between the two runs.
  CommandResult runWithAgent(const std::string& socket) {
    std::map<std::string, std::string> env = env_;
    env["SSH_AUTH_SOCK"] = socket;
    return runCommand({builtProgram("stovane"), "run", script()}, env);
  }

  TestTempDir home_, work_;
  std::optional<SshServerUnderTest> server_;
  std::optional<DaemonUnderTest> daemon_;
  std::map<std::string, std::string> env_;
};

TEST_F(SftpAgentRunTest, EngineLogsInWithTheRequestersAgentButNeverThroughALink) {
  const std::string socket = server_->startAgent();
  const std::string link = work_.file("agent-link");
  // A symbolic link to the real agent socket; handing the link to the daemon must be refused even
  // though it resolves to a working agent.
  ASSERT_EQ(symlink(socket.c_str(), link.c_str()), 0);

  CommandResult throughLink = runWithAgent(link);
  // The run through the link must fail, nothing may reach the server, and the daemon log must hold
  // "is not a socket", which shows the path itself was checked rather than its target.
  EXPECT_NE(throughLink.exitStatus, 0) << throughLink.out;
  EXPECT_FALSE(fs::exists(server_->home() + "/backup/source/file"));
  EXPECT_NE(readTextFile(daemon_->logFile()).find("is not a socket"), std::string::npos)
      << readTextFile(daemon_->logFile());

  // The same agent under its real path must log in and copy the file.
  CommandResult run = runWithAgent(socket);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err << server_->logText();
  EXPECT_EQ(readTextFile(server_->home() + "/backup/source/file"), "through the agent");
}

}  // namespace
