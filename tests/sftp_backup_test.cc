// Backups to a real sshd by the real engine: an unknown host key stops the run with 2000 before any
// login; once "stovane trust-host" has recorded the key, the tree arrives whole, a second run changes
// nothing and a same-size edit ten minutes later is sent. The password shows nowhere.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "ChildProcess.h"
#include "EngineRunFixture.h"
#include "PlistCodec.h"
#include "QarvBackupScript.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "SshServerUnderTest.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr time_t kOldDate = 1741064767;  // 2025-03-04 05:06:07 UTC
const char kPassword[] = "sftp-secret-Zq81";

void setModified(const std::string& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::int64_t sumOf(const PlistValue& results, const char* record) {
  std::int64_t sum = 0;
  if (const PlistValue* counters = results.find(record); counters && counters->isDict())
    for (const auto& [kind, count] : counters->dict()) sum += count.integerOr(0);
  return sum;
}

class SftpBackupTest : public EngineRunFixture {
 protected:
  void SetUp() override {
    if (!SshServerUnderTest::usable()) GTEST_SKIP() << "needs root and sshd";
    EngineRunFixture::SetUp();
    server_.emplace();
    fs::create_directories(home_.file(".ssh"));
    writeTextFile(home_.file(".ssh/id_ed25519"), readTextFile(server_->userKeyFile()));
    chmod(home_.file(".ssh/id_ed25519").c_str(), 0600);
    fs::create_directories(server_->home() + "/backup");
  }
  std::string source(const std::string& relative = "") const { return root_.file("source/" + relative); }
  std::string copy(const std::string& relative) const { return server_->home() + "/backup/source/" + relative; }

  PlistValue runBackup() {
    QarvBackupScript script("Sftp");
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(source()));
    auto destination = std::make_unique<QarvNetworkFileSystemObject>(Url::parse(server_->url("/~/backup")));
    destination->setLogin("root");
    destination->setPassword(kPassword);
    script.setDestination(std::move(destination));
    script.setUid(getuid());
    script.setRunAsRoot(getuid() == 0);
    const std::string path = root_.file("sftp.stovane");
    script.saveAs(path);
    ChildProcess::Options options;
    options.argv = {builtProgram("StovaneEngine"), "-l", path};
    options.environment = {"STOVANE_ROOT=" + root_.path(), "STOVANE_MODE=system", "STOVANE_TIME_SCALE=0.01",
                           "STOVANE_LOG_FILE=" + root_.file("engine.log"), "PATH=/usr/bin:/bin",
                           "HOME=" + home_.path()};
    const std::size_t before = daemon_->results().size();
    ChildProcess engine = ChildProcess::start(options);
    for (const char* file : {"/cmdline", "/environ"}) {
      std::ifstream in("/proc/" + std::to_string(engine.pid()) + file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text.find(kPassword), std::string::npos) << file;
    }
    EXPECT_TRUE(engine.waitFor(std::chrono::seconds(120))) << "the run never ended";
    if (daemon_->results().size() != before + 1) {
      ADD_FAILURE() << "no results";
      return PlistValue(PlistDict{});
    }
    return daemon_->results().back();
  }

  TestTempDir home_;
  std::optional<SshServerUnderTest> server_;
};

}  // namespace

TEST_F(SftpBackupTest, UnknownKeyStopsTheRunThenTrustedKeyCarriesTheTree) {
  for (const char* name : {" lead", "a-b  ", "\xC3\xBCn\xC3\xAF \xE2\x9C\x93", "100%", "#hash", "quo'te\"d",
                           "y\\\"z", "n1/n2/deep"}) {
    fs::create_directories(fs::path(source(name)).parent_path());
    writeTextFile(source(name), std::string("text of ") + name);
    setModified(source(name), kOldDate);
  }
  writeTextFile(source("empty"), "");
  setModified(source("empty"), kOldDate);
  chmod(source("100%").c_str(), 0751);
  ASSERT_EQ(symlink("n1/n2", source("link").c_str()), 0);

  PlistValue refused = runBackup();
  const PlistValue* error = refused.find("Error");
  ASSERT_NE(error, nullptr) << PlistCodec::encode(refused, PlistFormat::Xml);
  const std::string errorText = PlistCodec::encode(*error, PlistFormat::Xml);
  EXPECT_NE(errorText.find("2000"), std::string::npos) << errorText;
  EXPECT_TRUE(server_->authenticationLines().empty()) << server_->logText();
  EXPECT_FALSE(fs::exists(copy("empty")));

  CommandResult trusted = runCommand(
      {builtProgram("stovane"), "trust-host", "sftp://127.0.0.1:" + std::to_string(server_->port()), "--yes"},
      {{"STOVANE_ROOT", root_.path()}, {"STOVANE_MODE", "system"}, {"HOME", home_.path()}});
  ASSERT_EQ(trusted.exitStatus, 0) << trusted.err;

  PlistValue first = runBackup();
  EXPECT_EQ(sumOf(first, "errorDoneOnFile") + sumOf(first, "errorDoneOnDirectories"), 0)
      << PlistCodec::encode(first, PlistFormat::Xml);
  for (const char* name : {" lead", "a-b  ", "\xC3\xBCn\xC3\xAF \xE2\x9C\x93", "100%", "#hash", "quo'te\"d",
                           "y\\\"z", "n1/n2/deep", "empty"}) {
    ASSERT_TRUE(fs::is_regular_file(copy(name))) << name;
    EXPECT_EQ(readTextFile(copy(name)), readTextFile(source(name))) << name;
    struct stat original {}, copied {};
    lstat(source(name).c_str(), &original);
    lstat(copy(name).c_str(), &copied);
    EXPECT_EQ(copied.st_mode & 07777, original.st_mode & 07777) << name;
    EXPECT_EQ(copied.st_mtime, kOldDate) << name;
  }
  EXPECT_EQ(fs::read_symlink(copy("link")), "n1/n2");

  PlistValue second = runBackup();
  EXPECT_EQ(sumOf(second, "actionsDoneOnFile"), 0) << "a second run changed files";

  writeTextFile(source("#hash"), "HASH of #hash");
  setModified(source("#hash"), kOldDate + 600);
  PlistValue third = runBackup();
  EXPECT_EQ(readTextFile(copy("#hash")), "HASH of #hash");
  EXPECT_EQ(sumOf(third, "actionsDoneOnFile"), 1);

  EXPECT_EQ(readTextFile(root_.file("engine.log")).find(kPassword), std::string::npos);
  EXPECT_EQ(server_->logText().find(kPassword), std::string::npos);
  for (const PlistValue& entry : daemon_->logEntries())
    EXPECT_EQ(PlistCodec::encode(entry, PlistFormat::Xml).find(kPassword), std::string::npos);
  for (const PlistValue& result : daemon_->results())
    EXPECT_EQ(PlistCodec::encode(result, PlistFormat::Xml).find(kPassword), std::string::npos);
}
