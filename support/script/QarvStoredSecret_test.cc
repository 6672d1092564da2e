#include "QarvStoredSecret.h"

#include <gtest/gtest.h>

#include "PlistCodec.h"
#include "QarvBackupScript.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvScriptFormatError.h"
#include "Url.h"

namespace {

const PlistData kSealed = {1, 2, 3, 4};

PlistDict withCredentials(PlistDict credentials) { return PlistDict{{"credentials", std::move(credentials)}}; }

// The stored dictionary's text, for looking for a password in it.
std::string xmlOf(const PlistDict& dict) { return PlistCodec::encode(PlistValue(dict), PlistFormat::Xml); }

}  // namespace

TEST(QarvStoredSecretTest, ASealedFormIsWrittenInsteadOfTheClearText) {
  // Opened in a run: the clear text is in memory, the file keeps only the sealed form.
  QarvStoredSecret opened = QarvStoredSecret::read(withCredentials({{"sealedPassword", kSealed}}), "");
  EXPECT_TRUE(opened.needsOpening());
  opened.setOpened("Op3n-pw");
  PlistDict written;
  opened.write(written);
  EXPECT_EQ(written, withCredentials({{"sealedPassword", kSealed}}));

  // Written by an older version: read as clear text, and once sealed the clear text leaves the file.
  QarvStoredSecret older = QarvStoredSecret::read(withCredentials({{"password", "Old-pw"}, {"other", 1}}), "");
  EXPECT_EQ(older.clear(), "Old-pw");
  EXPECT_TRUE(older.needsSealing());
  older.setSealed(kSealed);
  PlistDict stored = withCredentials({{"password", "Old-pw"}, {"other", 1}});
  older.write(stored);
  EXPECT_EQ(stored, withCredentials({{"other", 1}, {"sealedPassword", kSealed}}));

  // A new password replaces the sealed form of the old one; none removes the credentials.
  older.set("New-pw");
  EXPECT_FALSE(older.sealed());
  older.set(std::nullopt);
  older.write(stored);
  EXPECT_EQ(stored, withCredentials({{"other", 1}}));
  PlistDict alone = withCredentials({{"sealedPassword", kSealed}});
  older.write(alone);
  EXPECT_EQ(alone, PlistDict{});

  EXPECT_THROW(QarvStoredSecret::read(withCredentials({{"sealedPassword", "text"}}), ""), QarvScriptFormatError);
}

TEST(QarvStoredSecretTest, AScriptNamesTheSecretsOfAllItsLocations) {
  QarvBackupScript script("Secrets");
  script.addSource(std::make_unique<QarvNetworkFileSystemObject>(Url::parse("sftp://ann:src-pw@host/a")));
  script.addSource(std::make_unique<QarvLocalFileSystemObject>("/srv/b"));
  auto image = std::make_unique<QarvDiskImageFileSystemObject>(
      std::make_unique<QarvNetworkFileSystemObject>(Url::parse("ftp://ann:dst-pw@host/images")), "vault.img");
  image->setPassword("image-pw");
  script.setDestination(std::move(image));

  std::vector<std::string> clear;
  for (QarvStoredSecret* secret : script.storedSecrets()) {
    clear.push_back(secret->clear().value_or(""));
    secret->setSealed(kSealed);
  }
  EXPECT_EQ(clear, (std::vector<std::string>{"src-pw", "dst-pw", "image-pw"}));
  const std::string stored = xmlOf(script.archive());
  for (const std::string& password : clear) EXPECT_EQ(stored.find(password), std::string::npos) << password;
}
