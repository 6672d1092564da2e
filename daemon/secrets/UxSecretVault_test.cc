#include "UxSecretVault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "AtomicFile.h"
#include "TestSupport.h"

namespace {

PlistData fromHex(const std::string& hex) {
  PlistData bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string keyBytes() {
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  return key;
}

}  // namespace

// A mail password sealed before the vault served scripts too: key bytes 0..31 in "mail.key",
// sealed for uid 1000. It must keep opening, and only as a mail password of that user.
TEST(UxSecretVaultTest, MailPasswordsSealedEarlierStillOpenAndOnlyForTheirUse) {
  TestTempDir state;
  AtomicFile::write(state.file("mail.key"), keyBytes(), 0600);
  const PlistData sealed = fromHex("01a0a1a2a3a4a5a6a7a8a9aaabab79154168bb63cc1148b6caed007b149c904e54c69fcacfe15853");

  std::optional<UxSecretBytes> opened = UxSecretVault::forMail(state.path()).open(sealed, 1000);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->bytes(), "Mail-pass-1");
  EXPECT_FALSE(UxSecretVault::forMail(state.path()).open(sealed, 1001));
  // The same key under the scripts' name does not make a mail password a script's.
  AtomicFile::write(state.file("scripts.key"), keyBytes(), 0600);
  EXPECT_FALSE(UxSecretVault::forScripts(state.path()).open(sealed, 1000));
}

TEST(UxSecretVaultTest, ScriptSecretsOpenOnlyForTheirOwnerUnderAPrivateKeyOfTheirOwn) {
  TestTempDir state;
  const UxSecretVault vault = UxSecretVault::forScripts(state.path());
  const PlistData sealed = vault.seal(UxSecretBytes("ftp-Pass-9"), 1000);
  const std::string clear = "ftp-Pass-9";
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), clear.begin(), clear.end()), sealed.end());

  struct stat st {};
  ASSERT_EQ(stat(vault.keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(vault.keyFile(), UxSecretVault::forMail(state.path()).keyFile());

  ASSERT_TRUE(vault.open(sealed, 1000));
  EXPECT_EQ(vault.open(sealed, 1000)->bytes(), clear);
  EXPECT_FALSE(vault.open(sealed, 1001));
  PlistData tampered = sealed;
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(vault.open(tampered, 1000));

  // A key others may read protects nothing: it is not used.
  ASSERT_EQ(chmod(vault.keyFile().c_str(), 0644), 0);
  EXPECT_THROW(vault.open(sealed, 1000), std::runtime_error);
}
