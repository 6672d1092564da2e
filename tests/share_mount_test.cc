// Network shares in real runs: the script's source lies on an sshfs share that a test file-system
// table declares (STOVANE_FSTAB) and nothing has mounted. The engine asks the agent (alert 30016),
// then has its mount helper mount the share, then asks again, then gives up with 2000. A system
// daemon starts the engine as root; time runs at a tenth, so each 60 s wait takes 6 s.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>

#include "ChildProcess.h"
#include "DaemonUnderTest.h"
#include "MountTable.h"
#include "QarvBackupScript.h"
#include "QarvLocalFileSystemObject.h"
#include "SshServerUnderTest.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class ShareMountRunTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!SshServerUnderTest::usable()) GTEST_SKIP() << "sshd and FUSE mounts need root";
    server_.emplace();
    shared_ = server_->scratch("exported");
    fs::create_directories(shared_ + "/data");
    writeTextFile(shared_ + "/data/ledger.txt", "balanced books");
    // The run reads the table and backs up as the script's user, nobody.
    chmod(dir_.path().c_str(), 0755);
    fs::create_directories(dir_.file("mnt"));
    fs::create_directories(dir_.file("dst"));
    ASSERT_EQ(chown(dir_.file("dst").c_str(), kNobody, kNobody), 0);
    writeTextFile(dir_.file("known_hosts"), server_->knownHostsLine() + "\n");
  }

  void TearDown() override {
    if (agent_) {
      agent_->terminate();
      agent_->waitFor(milliseconds(5000));
    }
    if (mounted()) runCommand({"/bin/umount", "-l", dir_.file("mnt")});
  }

  // Declares the share in the test table; `port` may name a port where nothing serves.
  void declareShare(int port) {
    writeTextFile(dir_.file("fstab"), "# test shares\nroot@127.0.0.1:" + shared_ + " " + dir_.file("mnt") +
                                          " fuse.sshfs noauto,port=" + std::to_string(port) + ",IdentityFile=" +
                                          server_->userKeyFile() + ",UserKnownHostsFile=" + dir_.file("known_hosts") +
                                          ",StrictHostKeyChecking=yes,BatchMode=yes,allow_other 0 0\n");
    chmod(dir_.file("fstab").c_str(), 0644);
    daemon_.emplace("system", std::vector<std::string>{"STOVANE_FSTAB=" + dir_.file("fstab"), "STOVANE_TIME_SCALE=0.1"},
                    DaemonUnderTest::Time::Real);
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
    for (const std::string& entry : daemon_->environment())
      env_[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    env_["STOVANE_FSTAB"] = dir_.file("fstab");  // for the agent
  }

  void startAgent() {
    agent_.emplace(startInBackground({builtProgram("stovane"), "agent"}, env_, dir_.file("agent")));
  }

  CommandResult runBackup() {
    QarvBackupScript script("Share");
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(dir_.file("mnt") + "/data"));
    script.setDestination(std::make_unique<QarvLocalFileSystemObject>(dir_.file("dst")));
    script.setUid(kNobody);
    const std::string file = dir_.file("share.stovane");
    script.saveAs(file);
    return runCommand({builtProgram("stovane"), "run", file}, env_);
  }

  bool mounted() const { return MountTable::current().entryAt(dir_.file("mnt")) != nullptr; }
  std::string log() const { return readTextFile(daemon_->logFile()); }

  TestTempDir dir_;
  std::optional<SshServerUnderTest> server_;
  std::string shared_;
  std::optional<DaemonUnderTest> daemon_;
  std::map<std::string, std::string> env_;
  std::optional<ChildProcess> agent_;
};

TEST_F(ShareMountRunTest, TheAgentMountsTheShareWhenTheRunAsks) {
  declareShare(server_->port());
  startAgent();
  CommandResult run = runBackup();
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err << log();

  EXPECT_EQ(readTextFile(dir_.file("dst/data/ledger.txt")), "balanced books");
  const std::string agentOut = readTextFile(dir_.file("agent.out"));
  EXPECT_NE(agentOut.find("mounted " + dir_.file("mnt")), std::string::npos) << agentOut << readTextFile(dir_.file("agent.err"));
  EXPECT_EQ(log().find("Mounted the network share"), std::string::npos) << "the helper mounted it: " << log();
}

TEST_F(ShareMountRunTest, WithoutAnAgentTheHelperMountsTheShareForTheRunOnly) {
  declareShare(server_->port());
  CommandResult run = runBackup();
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err << log();

  EXPECT_EQ(readTextFile(dir_.file("dst/data/ledger.txt")), "balanced books");
  EXPECT_NE(log().find("Mounted the network share at " + dir_.file("mnt")), std::string::npos) << log();
  EXPECT_FALSE(mounted()) << "the share stays mounted after the run";
  EXPECT_TRUE(fs::is_directory(dir_.file("mnt"))) << "its mount point was removed";
}

TEST_F(ShareMountRunTest, AShareNobodyCanMountEndsTheRunWith2000AndReadsNothingFromTheEmptyFolder) {
  declareShare(1);  // nothing serves there: the connection is refused at once
  CommandResult run = runBackup();
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;

  EXPECT_NE(log().find("Cannot mount the share at " + dir_.file("mnt")), std::string::npos) << log();
  EXPECT_NE(log().find("Exceptions error 2000"), std::string::npos) << log();
  EXPECT_TRUE(fs::is_empty(dir_.file("dst")));
}

}  // namespace
