/*
 * Tests ChildProcess against real programs under /bin and /usr/bin: exit and signal reporting, an
 * environment limited to the given entries, arguments passed without a shell, pipes, files and the
 * working folder, start failures with their errno and step, and signal masks not reaching the
 * child. Two tests need root and check the user switch and that output files are opened as the
 * target user. Most cases build options with optionsFor(), which pipes standard output, and read
 * that output back with readAll() before waiting.
 */
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "TestSupport.h"

namespace {

// Reads until end-of-file, which comes once the child and every copy of the write end are closed;
// a read error also ends the loop.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

ChildProcess::Options optionsFor(std::vector<std::string> argv) {
  ChildProcess::Options options;
  options.argv = std::move(argv);
  // A minimal PATH for shell commands; the child receives nothing from the test's own environment.
  options.environment = {"PATH=/usr/bin:/bin"};
  options.out = ChildProcess::Stream::pipe();
  return options;
}

// Runs the program and returns what it wrote on standard output, checking it exited with 0.
std::string outputOf(ChildProcess::Options options) {
  ChildProcess child = ChildProcess::start(options);
  // Output is read before waiting, because a child that fills the pipe would otherwise block
  // forever while the test waits for it.
  std::string out = readAll(child.stdoutPipe());
  ChildProcess::ExitStatus status = child.wait();
  EXPECT_TRUE(status.succeeded()) << status.describe();
  return out;
}

std::string statusLine(const std::string& procStatus, const std::string& key) {
  std::istringstream in(procStatus);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  return "missing";
}

}  // namespace

TEST(ChildProcessTest, ReportsExitStatusAndSignal) {
  ChildProcess exited = ChildProcess::start(optionsFor({"/bin/sh", "-c", "exit 3"}));
  ChildProcess::ExitStatus status = exited.wait();
  EXPECT_EQ(status.exitCode, 3);
  EXPECT_EQ(status.signal, 0);

  // The shell kills itself, so the status must show SIGKILL and no exit code.
  ChildProcess killed = ChildProcess::start(optionsFor({"/bin/sh", "-c", "kill -KILL $$"}));
  status = killed.wait();
  EXPECT_FALSE(status.exited());
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_NE(status.describe().find("signal 9"), std::string::npos) << status.describe();
}

TEST(ChildProcessTest, ChildSeesOnlyTheGivenEnvironment) {
  // Set in the test's own environment to show that the child does not inherit it.
  setenv("STOVANE_CHILD_TEST_LEAK", "must not reach the child", 1);
  ChildProcess::Options options = optionsFor({"/usr/bin/env"});
  options.environment = {"ONLY=given value"};
  EXPECT_EQ(outputOf(options), "ONLY=given value\n");
  unsetenv("STOVANE_CHILD_TEST_LEAK");
}

TEST(ChildProcessTest, ArgumentsArePassedVerbatimWithoutAShell) {
  TestTempDir dir;
  // A shell would run the touch commands, expand "*" and the backquotes, and drop the empty
  // argument; printf reuses its format for each argument, so the empty one prints "[]".
  std::vector<std::string> tricky = {"two words", "$(touch " + dir.file("ran") + ")", "; touch " + dir.file("ran2"),
                                     "*", "'\"\\", "`id`", "", "100% %s"};
  std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\\n"};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  std::string expected;
  for (const auto& arg : tricky) expected += "[" + arg + "]\n";
  EXPECT_EQ(outputOf(optionsFor(argv)), expected);
  // The absence of both files shows that no shell interpreted the arguments.
  EXPECT_NE(access(dir.file("ran").c_str(), F_OK), 0);
  EXPECT_NE(access(dir.file("ran2").c_str(), F_OK), 0);
}

TEST(ChildProcessTest, PipesFilesAndWorkingFolder) {
  TestTempDir dir;
  writeTextFile(dir.file("input"), "from a file\n");
  ChildProcess::Options options = optionsFor({"/bin/sh", "-c", "cat; cat input; pwd >&2"});
  options.in = ChildProcess::Stream::pipe();
  options.err = ChildProcess::Stream::file(dir.file("err"));
  options.workingFolder = dir.path();
  ChildProcess child = ChildProcess::start(options);
  ASSERT_EQ(write(child.stdinPipe(), "from a pipe\n", 12), 12);
  // cat waits for end-of-file on standard input, so the write end must close before the output can
  // be complete.
  child.closeStdin();
  EXPECT_EQ(readAll(child.stdoutPipe()), "from a pipe\nfrom a file\n");
  EXPECT_TRUE(child.wait().succeeded());
  // pwd writes to standard error, which goes to a file, and shows that the child ran in
  // workingFolder.
  EXPECT_EQ(readTextFile(dir.file("err")), dir.path() + "\n");
}

TEST(ChildProcessTest, StartFailuresAreReportedWithTheirCause) {
  TestTempDir dir;
  struct Case {
    ChildProcess::Options options;
    int error;
    std::string mentions;
  };
  ChildProcess::Options missingFolder = optionsFor({"/bin/true"});
  missingFolder.workingFolder = dir.file("absent");
  ChildProcess::Options unwritableOutput = optionsFor({"/bin/true"});
  unwritableOutput.out = ChildProcess::Stream::file(dir.file("absent/out"));
  std::vector<Case> cases = {
      {optionsFor({dir.file("no-such-program")}), ENOENT, "exec"},
      {optionsFor({dir.path()}), EACCES, "exec"},
      {missingFolder, ENOENT, "change to folder"},
      {unwritableOutput, ENOENT, "standard output"},
  };
  for (const Case& c : cases) {
    try {
      ChildProcess::start(c.options);
      ADD_FAILURE() << "started " << c.options.argv[0];
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.options.argv[0]), std::string::npos) << e.what();
    }
  }
  // A program without a '/' and an argument holding a NUL are rejected before any fork.
  EXPECT_THROW(ChildProcess::start(optionsFor({"true"})), std::invalid_argument);
  EXPECT_THROW(ChildProcess::start(optionsFor({"/bin/echo", std::string("a\0b", 3)})), std::invalid_argument);
}

TEST(ChildProcessTest, TerminateReachesTheChildEvenWhenTheParentBlocksSignals) {
  // A run loop blocks the signals it reads through signalfd; children must not inherit that.
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // SIGTERM stays blocked only while start() runs, so the child is forked with it blocked.
  pthread_sigmask(SIG_BLOCK, &term, &previous);
  ChildProcess child = ChildProcess::start(optionsFor({"/bin/sleep", "30"}));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  EXPECT_GT(child.pidfd(), 0);
  // The child must still run after 20 ms for the terminate below to be what ends it.
  EXPECT_FALSE(child.waitFor(std::chrono::milliseconds(20)).has_value());
  child.terminate();
  auto status = child.waitFor(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGTERM);
  // After reaping, signal() returns at once and throws nothing.
  EXPECT_NO_THROW(child.kill());  // reaped: goes nowhere
}

TEST(ChildProcessTest, RunsAsAnotherUserWithThatUsersGroupsOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ChildProcess::Options options = optionsFor({"/bin/cat", "/proc/self/status"});
  options.user = UserAccount::byUid(65534);
  std::string status = outputOf(options);
  std::string gid = std::to_string(options.user->gid);
  // The four fields are the real, effective, saved and file-system ids.
  EXPECT_EQ(statusLine(status, "Uid"), "\t65534\t65534\t65534\t65534");
  EXPECT_EQ(statusLine(status, "Gid"), "\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid);
  // The Groups line lists only the target's primary gid, followed by a trailing space.
  EXPECT_EQ(statusLine(status, "Groups"), "\t" + gid + " ");
}

TEST(ChildProcessTest, OutputFilesAreOpenedAsTheTargetUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TestTempDir dir;  // mode 0700, root's: nobody cannot create files in it
  ChildProcess::Options options = optionsFor({"/bin/true"});
  options.user = UserAccount::byUid(65534);
  options.out = ChildProcess::Stream::file(dir.file("out"));
  try {
    ChildProcess::start(options);
    FAIL() << "nobody created a file in a folder only root may write";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EACCES) << e.what();
  }
  // No file may exist, which shows the open ran with the target user's rights and not as root.
  EXPECT_NE(access(dir.file("out").c_str(), F_OK), 0);
}
