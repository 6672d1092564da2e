// Root's own scripts, made with no flags: "stovane new" as root and "stovane run" through a real
// system daemon and engine copy a private folder under a root-only folder exactly.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "QarvDaemonMessage.h"
#include "QarvScript.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

std::map<std::string, std::string> cliEnvironment(const DaemonUnderTest& daemon) {
  std::map<std::string, std::string> env;
  for (const std::string& entry : daemon.environment())
    env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  return env;
}

TEST(RootScript, RootsScriptRunsAsRootAndCopiesAPrivateFolderExactly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  DaemonUnderTest daemon("system");
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(5000)));
  TestTempDir work;
  // A 0700 folder under a root-only folder; the copy goes under another root-only folder.
  const std::string source = work.file("private/data");
  fs::create_directories(source + "/inner");
  chmod(work.file("private").c_str(), 0700);
  chmod(source.c_str(), 0700);
  writeTextFile(source + "/secret.txt", "only root reads this");
  chmod((source + "/secret.txt").c_str(), 0600);
  writeTextFile(source + "/inner/notes.txt", "notes");
  chmod((source + "/inner/notes.txt").c_str(), 0640);
  ASSERT_EQ(chown((source + "/inner/notes.txt").c_str(), 65534, 65534), 0);
  fs::create_symlink("secret.txt", source + "/link");
  const std::string value = "kept";
  ASSERT_EQ(setxattr((source + "/secret.txt").c_str(), "user.note", value.data(), value.size(), 0), 0);
  const std::string copy = work.file("vault/copy");
  fs::create_directories(copy);
  chmod(work.file("vault").c_str(), 0700);
  const std::string script = work.file("backup.stovane");
  const std::map<std::string, std::string> env = cliEnvironment(daemon);

  CommandResult made = runCommand(
      {builtProgram("stovane"), "new", "backup", "Private", "--source", source, "--dest", copy, "-o", script}, env);
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  EXPECT_TRUE(QarvScript::load(script)->runAsRoot()) << "root's script runs as root";
  CommandResult run = runCommand({builtProgram("stovane"), "run", script}, env);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  ASSERT_TRUE(waitForTrue(daemon.runtimeFolder(), kQarvMsgCanRunScript));

  // The copy is the folder's own content, one level down, as the backup lays it out.
  const std::string copied = copy + "/data";
  ASSERT_TRUE(fs::exists(copied)) << run.out << readTextFile(daemon.logFile());
  CommandResult compared =
      runCommand({"/usr/bin/rsync", "-aHAXn", "--itemize-changes", "--delete", source + "/", copied + "/"});
  EXPECT_EQ(compared.exitStatus, 0) << compared.err;
  EXPECT_EQ(compared.out, "");
}

}  // namespace
