#include "QarvSSHHostKeyCheck.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Two ed25519 public keys, their fingerprints as ssh-keygen -l prints them, and the two recorded
// in hashed form: key A for "[127.0.0.1]:2222", key B for "example.org".
const char kKeyA[] = "AAAAC3NzaC1lZDI1NTE5AAAAIGQhblaha45zDqoxRJuRHh9yx/QORW6DmMDa90036+Oc";
const char kKeyB[] = "AAAAC3NzaC1lZDI1NTE5AAAAINtZcbPQDlsBbcysCFoZO8fL4FfbY25W2aVrsjF3iWFV";
const char kFingerprintA[] = "SHA256:4fIMmGISxeyeOtjuGj4TEfuc/zX11bcfmj/ZmiYcTxU";
const char kFingerprintB[] = "SHA256:LBcIxnSqniy/JUANq+9134td97nnRAAu0Prg92vXSRo";
const char kHashedA[] = "|1|zC3ypFffTDv4mvSGowmsOQWxl0o=|G8KQuPa4KLhUY5c8vj+4OKxd5uY=";
const char kHashedB[] = "|1|8bGEYhasF2EO4m0/ptg7YIf5nNQ=|D+wzLp0F7l6yjEp+G5k1AI4/xL4=";

QarvSSHHostKey key(const char* base64) { return *QarvSSHHostKey::fromText("ssh-ed25519", base64); }

using Verdict = QarvSSHHostKeyCheck::Verdict;

}  // namespace

TEST(SSHHostKeyTest, FingerprintIsSshsOwnAndTheBlobMustNameItsType) {
  EXPECT_EQ(key(kKeyA).fingerprint(), kFingerprintA);
  EXPECT_EQ(key(kKeyB).fingerprint(), kFingerprintB);
  EXPECT_EQ(key(kKeyA).base64(), kKeyA);
  EXPECT_FALSE(QarvSSHHostKey::fromText("ssh-rsa", kKeyA));  // an ed25519 blob under another type
  EXPECT_FALSE(QarvSSHHostKey::fromText("ssh-ed25519", "AAAA*bad"));
  EXPECT_FALSE(QarvSSHHostKey::fromText("ssh-ed25519", "AAAAC3Nz"));  // too short to hold the name
}

TEST(SSHHostKeyTest, VerdictsAcrossHostForms) {
  TestTempDir dir;
  const std::string a = std::string("ssh-ed25519 ") + kKeyA, b = std::string("ssh-ed25519 ") + kKeyB;
  struct Case {
    const char* what;
    std::string file;
    std::string host;
    std::uint16_t port;
    const char* shown;
    Verdict expected;
  };
  const Case cases[] = {
      {"plain name", "# comment\nexample.org " + a + " me@there\n", "example.org", 22, kKeyA, Verdict::Trusted},
      {"default port 0 is 22", "example.org " + a + "\n", "example.org", 0, kKeyA, Verdict::Trusted},
      {"name in a list, case folded", "other,EXAMPLE.org " + a + "\n", "example.org", 22, kKeyA, Verdict::Trusted},
      {"other key for the host", "example.org " + a + "\n", "example.org", 22, kKeyB, Verdict::Changed},
      {"host not recorded", "other.org " + a + "\n", "example.org", 22, kKeyA, Verdict::Unknown},
      {"port form", "[127.0.0.1]:2222 " + a + "\n", "127.0.0.1", 2222, kKeyA, Verdict::Trusted},
      {"plain name does not cover another port", "127.0.0.1 " + a + "\n", "127.0.0.1", 2222, kKeyA, Verdict::Unknown},
      {"port form does not cover port 22", "[127.0.0.1]:2222 " + a + "\n", "127.0.0.1", 22, kKeyA, Verdict::Unknown},
      {"hashed with port", std::string(kHashedA) + " " + a + "\n", "127.0.0.1", 2222, kKeyA, Verdict::Trusted},
      {"hashed, changed", std::string(kHashedB) + " " + b + "\n", "example.org", 22, kKeyA, Verdict::Changed},
      {"hashed, other host", std::string(kHashedB) + " " + b + "\n", "example.net", 22, kKeyB, Verdict::Unknown},
      {"wildcard", "*.org " + a + "\n", "example.org", 22, kKeyA, Verdict::Trusted},
      {"negation vetoes", "*.org,!example.org " + a + "\n", "example.org", 22, kKeyA, Verdict::Unknown},
      {"revoked wins", "example.org " + a + "\n@revoked * " + a + "\n", "example.org", 22, kKeyA, Verdict::Revoked},
      {"cert authority lines are no host keys", "@cert-authority example.org " + a + "\n", "example.org", 22, kKeyA,
       Verdict::Unknown},
      {"broken lines passed over", "example.org ssh-ed25519\nexample.org ssh-ed25519 !!\nexample.org " + b + "\n",
       "example.org", 22, kKeyB, Verdict::Trusted},
  };
  for (const Case& c : cases) {
    writeTextFile(dir.file("known_hosts"), c.file);
    QarvSSHHostKeyCheck check(c.host, c.port, {dir.file("missing"), dir.file("known_hosts")});
    EXPECT_EQ(check.verdict(key(c.shown)), c.expected) << c.what;
  }
}

TEST(SSHHostKeyTest, EitherFileTrustsAndRecordedLinesNameTheHostPlainly) {
  TestTempDir dir;
  writeTextFile(dir.file("user"), std::string(kHashedA) + " ssh-ed25519 " + kKeyA + "\n");
  writeTextFile(dir.file("ours"), std::string("[127.0.0.1]:2222 ssh-ed25519 ") + kKeyB + "\n");
  QarvSSHHostKeyCheck check("127.0.0.1", 2222, {dir.file("user"), dir.file("ours")});
  EXPECT_EQ(check.verdict(key(kKeyA)), Verdict::Trusted);
  EXPECT_EQ(check.verdict(key(kKeyB)), Verdict::Trusted);
  EXPECT_EQ(check.recordedLines(), std::string("[127.0.0.1]:2222 ssh-ed25519 ") + kKeyA +
                                       "\n[127.0.0.1]:2222 ssh-ed25519 " + kKeyB + "\n");
  const std::string text = check.describe(Verdict::Changed, key(kKeyA));
  EXPECT_NE(text.find(kFingerprintA), std::string::npos) << text;
  EXPECT_NE(text.find("stovane trust-host sftp://127.0.0.1:2222"), std::string::npos) << text;
}
