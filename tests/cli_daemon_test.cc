// "stovane daemon" and "stovane status" as a user runs them: the user's own daemon under a private root.

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace {

// Checks status against a daemon the test starts itself, under a temporary STOVANE_ROOT, so only
// the daemon started here shares its root.
TEST(StovaneDaemonCommand, StatusFollowsTheUsersOwnDaemon) {
  TestTempDir root;
  const std::map<std::string, std::string> env = {{"STOVANE_ROOT", root.path()}, {"STOVANE_MODE", "user"}};

  // Run before the daemon is started: nothing answers yet, so status must fail with 1 rather than
  // wait.
  CommandResult before = runCommand({builtProgram("stovane"), "status"}, env);
  EXPECT_EQ(before.exitStatus, 1);
  EXPECT_NE(before.err.find("no user daemon answers"), std::string::npos) << before.err;

  ChildProcess::Options options;
  options.argv = {builtProgram("stovane"), "daemon"};
  options.environment = {"STOVANE_ROOT=" + root.path(), "PATH=/usr/bin:/bin"};
  options.err = ChildProcess::Stream::file(root.file("daemon.err"));
  ChildProcess daemon = ChildProcess::start(options);

  // The --wait flag lets status keep asking while the freshly started daemon comes up, instead of
  // failing at once as the first call did.
  CommandResult up = runCommand({builtProgram("stovane"), "status", "--wait", "10"}, env);
  EXPECT_EQ(up.exitStatus, 0) << up.err;
  EXPECT_NE(up.out.find("daemon: running (user mode"), std::string::npos) << up.out;
  EXPECT_NE(up.out.find("engine:"), std::string::npos) << up.out;

  // The daemon must end with exit code 0 when terminated; if not, its saved standard error is
  // shown.
  daemon.terminate();
  auto ended = daemon.waitFor(std::chrono::seconds(5));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0) << readTextFile(root.file("daemon.err"));
}

TEST(StovaneDaemonCommand, BadFlagsAreUsageErrors) {
  // Exit status 2 marks a usage error, distinct from the 1 that status gives when no daemon
  // answers.
  EXPECT_EQ(runCommand({builtProgram("stovane"), "daemon", "--log", "printer"}).exitStatus, 2);
  EXPECT_EQ(runCommand({builtProgram("stovane"), "status", "--wait", "-1"}).exitStatus, 2);
}

}  // namespace
