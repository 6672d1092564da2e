#include "QarvFileSystemObject.h"

#include <gtest/gtest.h>

#include "QarvDiskImageFileSystemObject.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvOpticalDiskFileSystemObject.h"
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

}  // namespace
