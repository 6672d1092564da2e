/*
 * Tests the sealed password's path through QarvDaemonMailSettings: sealing for a uid, reopening
 * only for that uid and only unaltered, masking in client views, and keeping or clearing it on a
 * client's round trip.
 */
#include "QarvDaemonMailSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "TestSupport.h"
#include "UxSecretVault.h"

namespace {

constexpr const char* kPassword = "Secret-7f3a";

// Searches for the plain text as a byte run anywhere in the blob, so any unsealed copy inside it
// would show up.
bool holds(const PlistData& data, const std::string& text) {
  return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

PlistValue entryWithPassword(PlistValue password) {
  return PlistDict{{"mailSettings", PlistDict{{"Host Name", "smtp.example.test"}, {"Password", std::move(password)}}}};
}

}  // namespace

TEST(QarvDaemonMailSettingsTest, PasswordIsSealedForItsOwnerUnderAPrivateKey) {
  TestTempDir state;
  const QarvDaemonMailSettings settings(state.path());
  PlistValue entry = entryWithPassword(kPassword);
  // No stored entry is given, so only the string path of sealIncoming runs; this first seal is
  // what creates the key file checked below.
  settings.sealIncoming(entry, nullptr, 1000);
  const PlistValue& sealed = *entry.find("mailSettings")->find("Password");
  ASSERT_TRUE(sealed.isData());
  EXPECT_FALSE(holds(sealed.data(), kPassword));

  struct stat st {};
  ASSERT_EQ(stat(UxSecretVault::forMail(state.path()).keyFile().c_str(), &st), 0);
  // Only the permission bits are compared, so the key file must have been created readable and
  // writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string why;
  const auto attributes = settings.attributesFor(entry.dict(), 1000, why);
  ASSERT_TRUE(attributes);
  const PlistData& opened = attributes->at("Password").data();
  EXPECT_EQ(std::string(opened.begin(), opened.end()), kPassword);
  // Moved into another user's entry, it does not open.
  EXPECT_FALSE(settings.attributesFor(entry.dict(), 1001, why)->count("Password"));
  // Nor does it once a bit of it changed.
  PlistValue tampered = entry;
  PlistData& bytes = const_cast<PlistData&>(tampered.find("mailSettings")->find("Password")->data());
  bytes.back() ^= 1;
  EXPECT_FALSE(settings.attributesFor(tampered.dict(), 1000, why)->count("Password"));
}

TEST(QarvDaemonMailSettingsTest, ClientsSeeOnlyThatAPasswordIsSetAndCannotReplaceItByAccident) {
  TestTempDir state;
  const QarvDaemonMailSettings settings(state.path());
  PlistValue stored = entryWithPassword(kPassword);
  settings.sealIncoming(stored, nullptr, 1000);

  // The view is built from a copy, so masking it leaves stored holding the sealed bytes compared
  // against below.
  PlistDict view{{"users", PlistDict{{"1000", stored}}}};
  QarvDaemonMailSettings::hidePasswords(view);
  const PlistValue* shown = view["users"].find("1000")->find("mailSettings")->find("Password");
  EXPECT_EQ(*shown, PlistValue(true));

  // What the client sends back unchanged keeps the stored password; an empty one removes it.
  PlistValue back = view["users"].dict()["1000"];
  // back carries Password as the boolean true from hidePasswords; not being a string, it is
  // replaced by the stored sealed bytes.
  settings.sealIncoming(back, &stored, 1000);
  EXPECT_EQ(*back.find("mailSettings")->find("Password"), *stored.find("mailSettings")->find("Password"));
  PlistValue cleared = entryWithPassword("");
  settings.sealIncoming(cleared, &stored, 1000);
  EXPECT_EQ(cleared.find("mailSettings")->find("Password"), nullptr);
}
