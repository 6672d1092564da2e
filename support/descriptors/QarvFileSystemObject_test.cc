#include "QarvFileSystemObject.h"

#include <gtest/gtest.h>

#include "QarvDiskImageFileSystemObject.h"
#include "QarvFileSystemObjectCoder.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvOpticalDiskFileSystemObject.h"
#include "QarvScriptFormatError.h"
#include "TestSupport.h"

namespace {

TEST(QarvNetworkFileSystemObject, PasswordInAURLMovesToTheCredentialsAndIsNeverPrinted) {
  QarvNetworkFileSystemObject server(Url::parse("ftps://bob:Zq9%3AxW@files.example/backups"));
  EXPECT_EQ("bob", server.login().value_or(""));
  EXPECT_EQ("Zq9:xW", server.password().value_or(""));
  for (const std::string& shown : {server.url(), server.displayDescription(), server.identityKey()})
    EXPECT_EQ(std::string::npos, shown.find("Zq9")) << shown;

  PlistDict stored = server.archive();
  EXPECT_EQ("Zq9:xW", stored["credentials"].dict()["password"].string());
  EXPECT_EQ("ftps://bob@files.example/backups", stored["url"].string());
}

TEST(QarvFileSystemObject, EqualityNamesThePlaceNotTheSpelling) {
  QarvLocalFileSystemObject folder("/srv/data/");
  EXPECT_TRUE(folder.isEqualTo(QarvLocalFileSystemObject("/srv//data")));
  EXPECT_FALSE(folder.isEqualTo(QarvLocalFileSystemObject("/srv/data2")));
  EXPECT_FALSE(folder.isEqualTo(QarvOpticalDiskFileSystemObject("/srv/data")));

  QarvNetworkFileSystemObject withPassword(Url::parse("sftp://ann:one@host/x"));
  QarvNetworkFileSystemObject otherPassword(Url::parse("sftp://ann:two@host/x"));
  EXPECT_TRUE(withPassword.isEqualTo(otherPassword));
}

TEST(QarvFileSystemObject, RefusesLocationsThatNameNoSafePlace) {
  EXPECT_THROW(QarvLocalFileSystemObject("relative/path"), std::invalid_argument);
  EXPECT_THROW(QarvLocalFileSystemObject("/srv/../etc"), std::invalid_argument);
  EXPECT_THROW(QarvNetworkFileSystemObject(Url::fromPath("/srv")), std::invalid_argument);
  EXPECT_THROW(QarvNetworkFileSystemObject(Url::parse("http://host/")), std::invalid_argument);
  auto local = [] { return std::make_unique<QarvLocalFileSystemObject>("/media/usb"); };
  EXPECT_THROW(QarvDiskImageFileSystemObject(local(), "../escape.img"), std::invalid_argument);
  EXPECT_THROW(QarvDiskImageFileSystemObject(local(), ""), std::invalid_argument);
  EXPECT_THROW(QarvDiskImageFileSystemObject(std::make_unique<QarvOpticalDiskFileSystemObject>("cd"), "a.img"),
               std::invalid_argument);
}

// A stored URL of another scheme the transfer library speaks loads without its credentials, for the run
// to refuse by number; any other scheme is a damaged script.
TEST(QarvNetworkFileSystemObject, StoredURLOfAnUnservedSchemeLoadsForTheRunToRefuse) {
  struct Case {
    const char* stored;
    const char* kept;  // nullptr: the script cannot be read
  };
  for (const Case& c : {Case{"https://ann:Zq9@files.example/dav", "https://files.example/dav"},
                        Case{"HTTPCURL://files.example", "httpcurl://files.example"},
                        Case{"httpscurl://files.example/a b", "httpscurl://files.example/a b"},
                        Case{"bogus://files.example/", nullptr}, Case{"http://files.example/\r\nx", nullptr}}) {
    PlistDict stored{{"$class", "QarvNetworkFileSystemObject"}, {"url", c.stored}};
    if (!c.kept) {
      EXPECT_THROW(QarvFileSystemObjectCoder::decode(PlistValue(stored), "destination"), QarvScriptFormatError)
          << c.stored;
      continue;
    }
    auto decoded = QarvFileSystemObjectCoder::decode(PlistValue(stored), "destination");
    auto& server = dynamic_cast<const QarvNetworkFileSystemObject&>(*decoded);
    EXPECT_EQ(server.unservedURL().value_or(""), c.kept);
    EXPECT_EQ(server.url(), c.kept);
  }
}

TEST(QarvFileSystemObject, DiskImageURLJoinsItsFolderAndName) {
  QarvDiskImageFileSystemObject local(std::make_unique<QarvLocalFileSystemObject>("/media/my usb"), "Vault 1.img");
  EXPECT_EQ("file:///media/my%20usb/Vault%201.img", local.url());
  QarvDiskImageFileSystemObject remote(
      std::make_unique<QarvNetworkFileSystemObject>(Url::parse("sftp://ann:pw@host/images")), "v.img");
  EXPECT_EQ("sftp://ann@host/images/v.img", remote.url());
  EXPECT_TRUE(remote.hasCredentials());
}

TEST(QarvLocalFileSystemObject, CurrentURLOnlyWhileTheItemExists) {
  TestTempDir dir;
  QarvLocalFileSystemObject present(dir.path());
  QarvLocalFileSystemObject absent(dir.file("not-connected"));
  EXPECT_EQ(present.url(), present.currentURL().value_or(""));
  EXPECT_FALSE(absent.currentURL());
}

TEST(QarvLocalFileSystemObject, VolumeNamedByUuidOrLabelSurvivesStorageAndIsItsOwnPlace) {
  QarvLocalFileSystemObject byUuid("/media/usb/backups");
  byUuid.setVolume(QarvLocalFileSystemObject::Volume{QarvLocalFileSystemObject::VolumeTag::Uuid,
                                                     "0c4f1a52-77d2-4a8e-9b1e-5d2f8e3a6c11", "backups//"});
  PlistDict stored = byUuid.archive();
  EXPECT_EQ("0c4f1a52-77d2-4a8e-9b1e-5d2f8e3a6c11", stored["volumeUUID"].string());
  EXPECT_EQ("backups", stored["pathInVolume"].string());
  std::unique_ptr<QarvFileSystemObject> decoded = QarvFileSystemObjectCoder::decode(PlistValue(stored), "destination");
  EXPECT_TRUE(decoded->isEqualTo(byUuid));
  // The same folder path on another volume, or without a volume, is another place.
  EXPECT_FALSE(byUuid.isEqualTo(QarvLocalFileSystemObject("/media/usb/backups")));
  QarvLocalFileSystemObject byLabel("/media/usb/backups");
  byLabel.setVolume(QarvLocalFileSystemObject::Volume{QarvLocalFileSystemObject::VolumeTag::Label, "USB", "backups"});
  EXPECT_FALSE(byUuid.isEqualTo(byLabel));
  EXPECT_EQ("USB", byLabel.archive()["volumeLabel"].string());
  // A volume that is nowhere to be found has no current place, even when its usual path exists.
  TestTempDir dir;
  QarvLocalFileSystemObject missing(dir.path());
  missing.setVolume(QarvLocalFileSystemObject::Volume{QarvLocalFileSystemObject::VolumeTag::Uuid,
                                                      "00000000-0000-0000-0000-000000000000", ""});
  EXPECT_FALSE(missing.currentURL());

  for (const char* bad : {"/abs", "a/../../etc", ".."}) {
    SCOPED_TRACE(bad);
    PlistDict hostile = stored;
    hostile["pathInVolume"] = bad;
    EXPECT_THROW(QarvFileSystemObjectCoder::decode(PlistValue(hostile), "destination"), QarvScriptFormatError);
  }
}

}  // namespace
