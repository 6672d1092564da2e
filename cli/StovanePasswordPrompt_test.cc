// "stovane new" with a server destination whose URL names a user but no password: on a terminal the
// password is asked for without echo and kept, sealed by the daemon, with the script's credentials;
// without a terminal nothing is read and the script is made without a password.

#include "StovanePasswordPrompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvScript.h"
#include "ScopedEnv.h"
#include "TestSupport.h"

namespace {

const char kTyped[] = "pa:ss wörd";

// Reads what the terminal shows until `wanted` appears, the other side closes, or 20 s pass.
std::string readTerminal(int master, const std::string& wanted = "") {
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!wanted.empty() && shown.find(wanted) != std::string::npos) break;
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended and closed the terminal
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  return shown;
}

std::vector<std::string> newScriptArgs(const TestTempDir& dir, const std::string& destination) {
  std::filesystem::create_directories(dir.file("src"));
  return {builtProgram("stovane"), "new", "backup", "Site", "-s", dir.file("src"), "-d", destination,
          "-o",                    dir.file("site.stovane")};
}

const QarvNetworkFileSystemObject& destinationOf(const QarvScript& script) {
  return dynamic_cast<const QarvNetworkFileSystemObject&>(*script.destination());
}

}  // namespace

TEST(StovanePasswordPrompt, NewAsksOnTheTerminalWithoutEchoAndKeepsThePasswordSealed) {
  // The daemon that seals the password, reached through the environment the program inherits.
  DaemonUnderTest daemon("user");
  ASSERT_TRUE(daemon.waitUntilReady(std::chrono::seconds(10)));
  ScopedEnv env;
  for (const std::string& entry : daemon.environment()) {
    const auto equals = entry.find('=');
    env.set(entry.substr(0, equals), entry.substr(equals + 1));
  }
  for (const char* destination : {"ftp://ann@127.0.0.1:2121/www", "sftp://ann@127.0.0.1:2222/vault"}) {
    TestTempDir dir;
    const std::vector<std::string> args = newScriptArgs(dir, destination);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    ForkedChild child([&](ForkedChild&) {
      // A session of its own whose controlling terminal is the pseudo-terminal, as in a login shell.
      setsid();
      const int fd = open(terminal.c_str(), O_RDWR);
      if (fd < 0) return 126;
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      return 127;
    });
    const std::string prompt = readTerminal(master, ": ");
    EXPECT_NE(prompt.find("Password for"), std::string::npos) << prompt;
    const std::string line = std::string(kTyped) + "\n";
    ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const std::string after = readTerminal(master);
    EXPECT_EQ(child.wait(), 0) << prompt << after;
    close(master);
    EXPECT_EQ((prompt + after).find("pa:ss"), std::string::npos) << "the password was echoed";

    auto script = QarvScript::load(dir.file("site.stovane"));
    EXPECT_TRUE(destinationOf(*script).hasCredentials()) << destination;
    EXPECT_FALSE(destinationOf(*script).password()) << destination;
    EXPECT_EQ(readTextFile(dir.file("site.stovane")).find(kTyped), std::string::npos) << destination;
  }
}

TEST(StovanePasswordPrompt, NewWithoutATerminalReadsNothingAndMakesTheScript) {
  TestTempDir dir;
  std::vector<std::string> args = newScriptArgs(dir, "sftp://ann@127.0.0.1:2222/vault");
  // setsid leaves the program without a controlling terminal; what standard input holds is not asked for.
  args.insert(args.begin(), {"/usr/bin/setsid", "-w"});
  CommandResult made = runCommand(args, {}, "not-a-password\n");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  EXPECT_EQ(made.out.find("Password"), std::string::npos) << made.out;
  EXPECT_EQ(made.err.find("Password"), std::string::npos) << made.err;
  auto script = QarvScript::load(dir.file("site.stovane"));
  EXPECT_FALSE(destinationOf(*script).password());
  EXPECT_EQ(readTextFile(dir.file("site.stovane")).find("not-a-password"), std::string::npos);
}
