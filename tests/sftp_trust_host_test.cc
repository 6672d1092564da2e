// "stovane trust-host" against a real sshd: the fingerprint shown is ssh-keygen's, nothing is recorded
// without a yes, the recorded line is the server's key, and a replaced key is shown as changed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "SshServerUnderTest.h"
#include "TestSupport.h"

namespace {

// Drives "stovane trust-host" against a fresh sshd in each test, with STOVANE_ROOT and HOME both
// set to a temporary directory so the recorded known_hosts file lands inside it. SetUp skips the
// test when no usable server can be started, and trustHost feeds optional stdin as the user's
// answer.
class TrustHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SshServerUnderTest::usable()) GTEST_SKIP() << "needs root and sshd";
    // The server starts only after the usability check, so a skipped test never launches sshd.
    server_.emplace();
  }

  CommandResult trustHost(const std::vector<std::string>& extra, const std::string& input = "") {
    std::vector<std::string> argv = {builtProgram("stovane"), "trust-host"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runCommand(argv, {{"STOVANE_ROOT", root_.path()}, {"HOME", root_.path()}}, input);
  }
  std::string recordedFile() const { return root_.path() + "/home/0/.local/state/stovane/known_hosts"; }
  std::string serverURL() const { return "sftp://127.0.0.1:" + std::to_string(server_->port()); }

  TestTempDir root_;
  std::optional<SshServerUnderTest> server_;
};

}  // namespace

TEST_F(TrustHostTest, ShowsTheFingerprintAndRecordsOnlyOnceConfirmed) {
  // Declining ends with status 1, shows the fingerprint tagged "(new)" and leaves no file behind.
  CommandResult declined = trustHost({serverURL()}, "no\n");
  EXPECT_EQ(declined.exitStatus, 1) << declined.err;
  EXPECT_NE(declined.out.find(server_->hostKeyFingerprint() + " (new)"), std::string::npos) << declined.out;
  EXPECT_NE(access(recordedFile().c_str(), F_OK), 0);

  CommandResult typed = trustHost({serverURL()}, "yes\n");
  ASSERT_EQ(typed.exitStatus, 0) << typed.err;
  EXPECT_EQ(readTextFile(recordedFile()), server_->knownHostsLine() + "\n");

  // "--yes" replaces the typed answer; a key already on record still exits 0.
  CommandResult again = trustHost({serverURL(), "--yes"});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_NE(again.out.find("already trusted"), std::string::npos) << again.out;

  // After the key swap, the file must hold exactly one line, the new key's: the old entry is
  // replaced, not appended.
  server_->replaceHostKey();
  CommandResult changed = trustHost({serverURL(), "--yes"});
  ASSERT_EQ(changed.exitStatus, 0) << changed.err;
  EXPECT_NE(changed.out.find(server_->hostKeyFingerprint() + " (CHANGED"), std::string::npos) << changed.out;
  EXPECT_EQ(readTextFile(recordedFile()), server_->knownHostsLine() + "\n");
}

TEST_F(TrustHostTest, RefusesOtherSchemesAndSilentServers) {
  // A scheme other than sftp gives status 2, apart from the status 1 of a server that offers no
  // key.
  EXPECT_EQ(trustHost({"ftp://127.0.0.1"}).exitStatus, 2);
  // Port 1: nothing listens there.
  CommandResult silent = trustHost({"sftp://127.0.0.1:1", "--yes"});
  EXPECT_EQ(silent.exitStatus, 1);
  EXPECT_NE(silent.err.find("no host key"), std::string::npos) << silent.err;
}
