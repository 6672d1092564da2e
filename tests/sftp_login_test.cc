// SFTP connections against a real sshd: the host key is checked before any login (unknown and changed
// keys stop with 2000 naming the fingerprint, and sshd sees no authentication attempt), and logins use
// the user's keys, the ssh-agent or the script's identity file.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "QarvErrorNumber.h"
#include "QarvSSHHostKeyGuard.h"
#include "QarvSSHLogin.h"
#include "ScopedEnv.h"
#include "SshServerUnderTest.h"
#include "TestSupport.h"

namespace {

// libcurl write callback: appends the size * count bytes to the string behind `out` and returns
// that number, which tells libcurl that all of them were taken.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The code of the last attempt and the text written by every attempt, since each attempt appends
// to the same string.
struct Listing {
  CURLcode code = CURLE_OK;
  std::string text;
};

class SftpLoginTest : public ::testing::Test {
 protected:
  // Leaves .ssh empty, sets no agent and puts a "marker" file in the server's home for listings to
  // show; each test adds the trust and keys it needs.
  void SetUp() override {
    if (!SshServerUnderTest::usable()) GTEST_SKIP() << "needs root and sshd";
    server_.emplace();
    mkdir(home_.file(".ssh").c_str(), 0700);
    env_.set("HOME", home_.path()).set("STOVANE_ROOT", root_.path()).unset("SSH_AUTH_SOCK");
    writeTextFile(server_->home() + "/marker", "x");
  }

  // Replaces any known_hosts contents with the server's line.
  void trustInUserFile() { writeTextFile(home_.file(".ssh/known_hosts"), server_->knownHostsLine() + "\n"); }
  // Copies the server's user key under `name`, owner-readable only.
  void giveUserKey(const std::string& name) {
    writeTextFile(home_.file(".ssh/" + name), readTextFile(server_->userKeyFile()));
    chmod(home_.file(".ssh/" + name).c_str(), 0600);
  }

  // Lists the server's home folder the way the SFTP back-end connects: one attempt per key.
  Listing listHome(std::optional<std::string> password = std::nullopt,
                   std::optional<std::string> identity = std::nullopt) {
    // One guard and one login for the whole listing; login.attempts() says how many tries it
    // offers, and each try gets a fresh handle set up by both.
    QarvSSHHostKeyGuard guard("127.0.0.1", server_->port());
    QarvSSHLogin login("root", password, identity);
    Listing listing;
    for (std::size_t attempt = 0; attempt < login.attempts(); ++attempt) {
      CURL* handle = curl_easy_init();
      const std::string url = "sftp://127.0.0.1:" + std::to_string(server_->port()) + "/~/";
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(handle, CURLOPT_DIRLISTONLY, 1L);
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &listing.text);
      guard.apply(handle);
      login.apply(handle, attempt);
      listing.code = curl_easy_perform(handle);
      curl_easy_cleanup(handle);
      // A host-key refusal is checked first: its text is kept in refusal_, its code must be
      // QarvErrorLocationNotReachable, and no further attempt is made.
      if (auto refused = guard.refusal(listing.code)) {
        refusal_ = refused->copyError().detailedDescription();
        EXPECT_EQ(refused->getQarvErrorCode(), QarvErrorLocationNotReachable);
        break;
      }
      // Only a login refusal leads to the next attempt; success and any other error end the loop.
      if (!QarvSSHLogin::refused(listing.code)) break;
    }
    return listing;
  }

  TestTempDir home_, root_;
  ScopedEnv env_;
  std::optional<SshServerUnderTest> server_;
  std::string refusal_;
};

}  // namespace

TEST_F(SftpLoginTest, UnknownOrChangedKeyStopsBeforeAnyLogin) {
  giveUserKey("id_ed25519");
  // A key and a password are both offered, yet an unknown host must stop the connection with a
  // refusal naming "unknown" and the fingerprint, and sshd must log no authentication.
  Listing unknown = listHome("not-the-password");
  EXPECT_EQ(unknown.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_NE(refusal_.find("unknown"), std::string::npos) << refusal_;
  EXPECT_NE(refusal_.find(server_->hostKeyFingerprint()), std::string::npos) << refusal_;
  EXPECT_TRUE(server_->authenticationLines().empty()) << server_->logText();

  trustInUserFile();
  ASSERT_EQ(listHome().code, CURLE_OK) << server_->logText();
  // A successful login must show in sshd's log, which proves that an empty log earlier means no
  // attempt was made.
  ASSERT_FALSE(server_->authenticationLines().empty()) << "a login shows in the log";
  server_->replaceHostKey();
  // Counts the lines before the changed-key attempt, so any login it made would show as a change.
  const std::size_t before = server_->authenticationLines().size();
  Listing changed = listHome("not-the-password");
  EXPECT_EQ(changed.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_NE(refusal_.find("CHANGED"), std::string::npos) << refusal_;
  EXPECT_NE(refusal_.find(server_->hostKeyFingerprint()), std::string::npos) << refusal_;
  EXPECT_EQ(server_->authenticationLines().size(), before) << server_->logText();
}

TEST_F(SftpLoginTest, KeyRecordedByTrustHostIsAccepted) {
  giveUserKey("id_ed25519");
  CommandResult trusted = runCommand(
      {builtProgram("stovane"), "trust-host", "sftp://127.0.0.1:" + std::to_string(server_->port()), "--yes"},
      {{"HOME", home_.path()}, {"STOVANE_ROOT", root_.path()}});
  ASSERT_EQ(trusted.exitStatus, 0) << trusted.err;
  Listing listing = listHome();
  EXPECT_EQ(listing.code, CURLE_OK) << server_->logText();
  EXPECT_NE(listing.text.find("marker"), std::string::npos) << listing.text;
}

TEST_F(SftpLoginTest, LogsInWithEachKeyTheAgentOrTheIdentityFile) {
  trustInUserFile();
  // A key the server does not know comes first; the next one is the server's.
  CommandResult stranger =
      runCommand({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", home_.file(".ssh/id_ecdsa")});
  ASSERT_EQ(stranger.exitStatus, 0);
  giveUserKey("id_ed25519");
  EXPECT_EQ(listHome().code, CURLE_OK) << server_->logText();

  // With only the unknown key left, the login must be denied; the same key given as the script's
  // identity file must then work.
  unlink(home_.file(".ssh/id_ed25519").c_str());
  EXPECT_EQ(listHome().code, CURLE_LOGIN_DENIED);
  const std::string identity = server_->scratch("script_identity");
  writeTextFile(identity, readTextFile(server_->userKeyFile()));
  chmod(identity.c_str(), 0600);
  EXPECT_EQ(listHome(std::nullopt, identity).code, CURLE_OK) << server_->logText();

  // The agent holding the server's key is enough while the server's key is gone from .ssh.
  env_.set("SSH_AUTH_SOCK", server_->startAgent());
  EXPECT_EQ(listHome().code, CURLE_OK) << server_->logText();
}
