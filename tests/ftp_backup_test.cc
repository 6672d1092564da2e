// Backups to real FTP servers by the real engine: the Python test server listing with LIST only
// and with MLSD (both with MFMT and SITE CHMOD), and vsftpd over implicit TLS, which lacks MFMT.
// Awkward names, an empty file, nested folders and a symbolic link arrive byte for byte with
// their modes and UTC dates; a second run changes nothing; a same-size edit is sent; names that
// would smuggle a command fail their item; a server killed mid-upload keeps its old file; the
// password shows nowhere; an unknown authority is refused and accepted once set.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "EngineRunFixture.h"
#include "FtpServerUnderTest.h"
#include "PlistCodec.h"
#include "QarvBackupScript.h"
#include "QarvError.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr time_t kOldDate = 1741064767;  // 2025-03-04 05:06:07 UTC

void setModified(const std::string& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

std::int64_t sumOf(const PlistValue& results, const char* record) {
  std::int64_t sum = 0;
  if (const PlistValue* counters = results.find(record); counters && counters->isDict())
    for (const auto& [kind, count] : counters->dict()) sum += count.integerOr(0);
  return sum;
}

class FtpBackupTest : public EngineRunFixture {
 protected:
  std::string source(const std::string& relative = "") const { return root_.file("source/" + relative); }

  // Files of every awkward kind, dated kOldDate.
  void makeTree() {
    const std::vector<std::pair<std::string, std::string>> files = {
        {" lead", "leading space"},  {"trail ", "trailing space"}, {"a-b  ", "two trailing spaces"},
        {"ünï ✓", "UTF-8"},          {"100%", "percent"},          {"#hash", "hash"},
        {"quo'te\"d", "quotes"},     {"empty", ""},                {"n1/n2/n3/deep", "nested"}};
    for (const auto& [name, text] : files) {
      fs::create_directories(fs::path(source(name)).parent_path());
      writeTextFile(source(name), text);
      setModified(source(name), kOldDate);
    }
    chmod(source(" lead").c_str(), 0640);
    chmod(source("100%").c_str(), 0751);
    ASSERT_EQ(symlink("n1/n2", source("link").c_str()), 0);
    // Finder information on one file only: it alone gets a companion.
    std::string finder(32, '\0');
    finder.replace(0, 8, "TEXTttxt");
    ASSERT_EQ(setxattr(source("#hash").c_str(), "user.com.apple.FinderInfo", finder.data(), finder.size(), 0), 0);
  }

  // Runs a backup of "source" to `url` and answers its results.
  PlistValue runBackup(const FtpServerUnderTest& ftp, bool explicitTls = false, bool anonymous = false) {
    QarvBackupScript script("Ftp");
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(source()));
    auto destination = std::make_unique<QarvNetworkFileSystemObject>(Url::parse(ftp.url("/")));
    if (!anonymous) {
      destination->setLogin(FtpServerUnderTest::kUser);
      destination->setPassword(FtpServerUnderTest::kPassword);
    } else {
      destination->setLogin("anonymous");
    }
    destination->setUseExplicitTLS(explicitTls);
    script.setDestination(std::move(destination));
    script.setUid(getuid());
    script.setRunAsRoot(getuid() == 0);
    const std::string path = root_.file("ftp.stovane");
    script.saveAs(path);
    return runScript(path);
  }

  // Runs the engine on the script file at `path` and answers its results.
  PlistValue runScript(const std::string& path) {
    ChildProcess::Options options;
    options.argv = {builtProgram("StovaneEngine"), "-l", path};
    options.environment = {"STOVANE_ROOT=" + root_.path(), "STOVANE_MODE=system", "STOVANE_TIME_SCALE=0.01",
                           "STOVANE_LOG_FILE=" + root_.file("engine.log"), "PATH=/usr/bin:/bin"};
    const std::size_t before = daemon_->results().size();
    ChildProcess engine = ChildProcess::start(options);
    // The password is handed over in the script file, never on a command line or in the environment.
    const std::string procFolder = "/proc/" + std::to_string(engine.pid());
    for (const char* file : {"/cmdline", "/environ"}) {
      std::ifstream in(procFolder + file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text.find(FtpServerUnderTest::kPassword), std::string::npos) << file;
    }
    EXPECT_TRUE(engine.waitFor(std::chrono::seconds(120))) << "the run never ended";
    if (daemon_->results().size() != before + 1) {
      ADD_FAILURE() << "no results";
      return PlistValue(PlistDict{});
    }
    return daemon_->results().back();
  }

  std::vector<QarvError> loggedErrors() {
    std::vector<QarvError> errors;
    for (const PlistValue& entry : daemon_->logEntries())
      if (const PlistValue* error = entry.find("error")) errors.push_back(QarvError::fromPlist(*error));
    return errors;
  }

  void expectNoPasswordAnywhere() {
    const std::string password = FtpServerUnderTest::kPassword;
    EXPECT_EQ(readTextFile(root_.file("engine.log")).find(password), std::string::npos);
    for (const PlistValue& entry : daemon_->logEntries())
      EXPECT_EQ(PlistCodec::encode(entry, PlistFormat::Xml).find(password), std::string::npos);
    for (const PlistValue& result : daemon_->results()) EXPECT_EQ(PlistCodec::encode(result, PlistFormat::Xml).find(password), std::string::npos);
  }
};

class FtpBackupListingTest : public FtpBackupTest, public testing::WithParamInterface<bool> {};

TEST_P(FtpBackupListingTest, TreeArrivesWholeAndASecondRunChangesNothing) {
  FtpServerUnderTest::Options options;
  options.mlsd = GetParam();
  FtpServerUnderTest ftp(options);
  makeTree();

  PlistValue first = runBackup(ftp);
  EXPECT_EQ(first.find("Error"), nullptr);
  // Copying items into a folder lists it once, not once per item (the run may list it once more
  // while comparing).
  {
    std::map<std::string, int> listings;
    std::istringstream firstLog(ftp.commandLog());
    for (std::string line; std::getline(firstLog, line);)
      if (line.starts_with("MLSD ") || line.starts_with("LIST ")) ++listings[line];
    for (const auto& [line, times] : listings) EXPECT_LE(times, 2) << line;
  }
  // A password over plain FTP is warned of once in the run's log.
  const PlistValue* warnings = first.find("warnings");
  ASSERT_NE(warnings, nullptr) << PlistCodec::encode(first, PlistFormat::Xml);
  ASSERT_EQ(warnings->array().size(), 1u);
  EXPECT_NE(warnings->array()[0].string().find("unencrypted over plain FTP"), std::string::npos);
  EXPECT_EQ(sumOf(first, "errorDoneOnFile") + sumOf(first, "errorDoneOnDirectories"), 0);
  for (const auto& e : loggedErrors()) ADD_FAILURE() << e.detailedDescription();
  const std::string copy = ftp.root() + "/source/";
  for (const char* name : {" lead", "trail ", "a-b  ", "ünï ✓", "100%", "#hash", "quo'te\"d", "empty", "n1/n2/n3/deep"}) {
    ASSERT_TRUE(fs::is_regular_file(copy + name)) << name;
    EXPECT_EQ(readTextFile(copy + name), readTextFile(source(name))) << name;
    EXPECT_EQ(statOf(copy + name).st_mode & 0777, statOf(source(name)).st_mode & 0777) << name;
    EXPECT_EQ(statOf(copy + name).st_mtime, kOldDate) << name;
  }
  ASSERT_TRUE(fs::is_symlink(copy + "link"));
  EXPECT_EQ(fs::read_symlink(copy + "link"), "n1/n2");
  // The companion: AppleDouble magic, and the Finder information at its offset.
  ASSERT_TRUE(fs::is_regular_file(copy + "._#hash"));
  const std::string companion = readTextFile(copy + "._#hash");
  ASSERT_EQ(companion.size(), 82u);
  EXPECT_EQ(companion.substr(0, 4), std::string("\x00\x05\x16\x07", 4));
  EXPECT_EQ(companion.substr(50, 8), "TEXTttxt");
  EXPECT_FALSE(fs::exists(copy + "._empty")) << "a companion for an item without Finder information";
  for (const auto& entry : fs::recursive_directory_iterator(ftp.root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".stvtmp-")) << entry.path();
  // The server (started with this process's umask) gives a new file the mode "empty" has: no
  // permission command is sent for it, while " lead" and "100%" get theirs.
  EXPECT_EQ(ftp.commandLog().find("CHMOD 0644 /source/empty"), std::string::npos);
  EXPECT_NE(ftp.commandLog().find("CHMOD 0640 /source/ lead"), std::string::npos);

  const std::size_t logBefore = ftp.commandLog().size();
  PlistValue second = runBackup(ftp);
  EXPECT_EQ(sumOf(second, "actionsDoneOnFile"), 0) << "a second run changed files";
  EXPECT_EQ(sumOf(second, "errorDoneOnFile"), 0);
  // Unchanged, the tree costs one listing of each folder and nothing per item but the exact date
  // of an item LIST gives only the day of; an MLSD server's long listing comes over the control
  // connection (STAT), not a second data connection.
  std::istringstream secondLog(ftp.commandLog().substr(logBefore));
  std::set<std::string> listed;
  for (std::string line; std::getline(secondLog, line);) {
    if (line.find("source/") == std::string::npos) continue;
    const std::string verb = line.substr(0, line.find(' '));
    EXPECT_TRUE(verb == "MLSD" || verb == "LIST" || verb == "STAT" || (verb == "MDTM" && !GetParam())) << line;
    if (GetParam()) {
      EXPECT_NE(verb, "LIST") << line;
    }
    if (verb == "MLSD" || verb == "LIST") {
      EXPECT_TRUE(listed.insert(line).second) << "listed twice: " << line;
    }
  }
  EXPECT_FALSE(listed.empty());

  // Ten minutes later, the same size: the date tells.
  writeTextFile(source("#hash"), "HASH");
  setModified(source("#hash"), kOldDate + 600);
  PlistValue third = runBackup(ftp);
  EXPECT_EQ(readTextFile(copy + "#hash"), "HASH");
  EXPECT_EQ(sumOf(third, "actionsDoneOnFile"), 1);

  EXPECT_LE(ftp.mostSessionsAtOnce(), 1) << "more connections than the default setting allows";
  expectNoPasswordAnywhere();
}

INSTANTIATE_TEST_SUITE_P(ListAndMlsd, FtpBackupListingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& mode) { return mode.param ? "Mlsd" : "ListOnly"; });

TEST_F(FtpBackupTest, LocationsOfTheTransferLibrarysOtherSchemesAreRefusedWith10000) {
  writeTextFile(source("file"), "x");
  for (const std::string url : {"http://127.0.0.1:9/dav", "HTTPS://127.0.0.1:9/dav", "httpcurl://127.0.0.1:9/dav"}) {
    QarvBackupScript script("Web");
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(source()));
    script.setDestination(std::make_unique<QarvNetworkFileSystemObject>(Url::parse("ftp://127.0.0.1:9/dav")));
    const std::string path = root_.file("web.stovane");
    script.saveAs(path);
    std::string text = readTextFile(path);
    text.replace(text.find("ftp://127.0.0.1:9/dav"), 21, url);
    writeTextFile(path, text);
    PlistValue results = runScript(path);
    const PlistValue* error = results.find("Error");
    ASSERT_NE(error, nullptr) << url;
    EXPECT_EQ(error->get("code", PlistValue()).integerOr(0), 10000) << PlistCodec::encode(*error, PlistFormat::Xml);
    EXPECT_NE(PlistCodec::encode(*error, PlistFormat::Xml).find("locations of this kind are not served"),
              std::string::npos);
  }
}

TEST_F(FtpBackupTest, NamesThatWouldEndACommandFailTheirItemOnly) {
  FtpServerUnderTest ftp;
  fs::create_directories(ftp.root() + "/source");
  writeTextFile(ftp.root() + "/source/canary", "alive");
  writeTextFile(source("v\r\nDELE canary"), "injected");
  writeTextFile(source("x\""), "quote");
  writeTextFile(source("y\\\"z"), "backslash quote");
  writeTextFile(source("canary"), "alive");
  setModified(source("canary"), kOldDate);
  setModified(ftp.root() + "/source/canary", kOldDate);

  PlistValue results = runBackup(ftp);
  EXPECT_EQ(readTextFile(ftp.root() + "/source/canary"), "alive");
  EXPECT_GE(sumOf(results, "errorDoneOnFile"), 1);
  EXPECT_FALSE(fs::exists(ftp.root() + "/source/v")) << "a name was cut at its line break";
  EXPECT_EQ(readTextFile(ftp.root() + "/source/x\""), "quote");
  EXPECT_EQ(readTextFile(ftp.root() + "/source/y\\\"z"), "backslash quote");
  std::istringstream log(ftp.commandLog());
  for (std::string line; std::getline(log, line);) EXPECT_NE(line.rfind("DELE", 0), 0u) << line;
}

// "ftp_max_connexions": the server never has more sessions open at once than the setting allows.
TEST_F(FtpBackupTest, SessionsNeverExceedTheSetting) {
  daemon_->setPreferences({{"users", PlistDict{{std::to_string(getuid()), PlistDict{{"ftp_max_connexions", 2}}}}}});
  FtpServerUnderTest ftp;
  for (int folder = 0; folder < 20; ++folder)
    for (int file = 0; file < 3; ++file) {
      const std::string name = "d" + std::to_string(folder) + "/f" + std::to_string(file);
      fs::create_directories(fs::path(source(name)).parent_path());
      writeTextFile(source(name), name);
    }
  PlistValue first = runBackup(ftp);
  EXPECT_EQ(first.find("Error"), nullptr) << PlistCodec::encode(first, PlistFormat::Xml);
  runBackup(ftp);
  EXPECT_EQ(readTextFile(ftp.root() + "/source/d19/f2"), "d19/f2");
  EXPECT_GE(ftp.mostSessionsAtOnce(), 1);
  EXPECT_LE(ftp.mostSessionsAtOnce(), 2);
}

TEST_F(FtpBackupTest, ServerKilledMidUploadKeepsTheOldFileAndTheNextRunCompletesTheTree) {
  FtpServerUnderTest ftp;
  fs::create_directories(ftp.root() + "/source");
  writeTextFile(ftp.root() + "/source/big", "old content");
  setModified(ftp.root() + "/source/big", kOldDate);
  {
    std::ofstream big(source("big"), std::ios::binary);
    std::string block(1 << 20, 'n');
    for (int i = 0; i < 400; ++i) big << block;
  }
  std::thread killer([&] {
    // Kill the server once part of the new content has reached its temporary name.
    for (int i = 0; i < 600; ++i) {
      for (const auto& entry : fs::directory_iterator(ftp.root() + "/source"))
        if (entry.path().filename().string().starts_with(".stvtmp-") && entry.file_size() > 0) return ftp.kill();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  PlistValue results = runBackup(ftp);
  killer.join();
  EXPECT_EQ(readTextFile(ftp.root() + "/source/big"), "old content");
  EXPECT_GE(sumOf(results, "errorDoneOnFile"), 1);

  // Once the server is back, the next run completes the tree.
  ftp.restart();
  PlistValue again = runBackup(ftp);
  EXPECT_EQ(sumOf(again, "errorDoneOnFile"), 0) << PlistCodec::encode(again, PlistFormat::Xml);
  EXPECT_EQ(fs::file_size(ftp.root() + "/source/big"), fs::file_size(source("big")));
}

TEST_F(FtpBackupTest, ExplicitTlsAndImplicitTlsVerifyTheServerByTheConfiguredAuthority) {
  FtpServerUnderTest::Options explicitTls;
  explicitTls.explicitTls = true;
  FtpServerUnderTest::Options implicitTls;
  implicitTls.vsftpdImplicitTls = true;
  writeTextFile(source("file"), "over TLS");
  setModified(source("file"), kOldDate);
  for (const auto& options : {explicitTls, implicitTls}) {
    FtpServerUnderTest ftp(options);
    // vsftpd's anonymous user writes into a folder of its root.
    const bool anonymous = options.vsftpdImplicitTls;
    daemon_->setPreferences({});
    PlistValue refused = runBackup(ftp, options.explicitTls, anonymous);
    ASSERT_NE(refused.find("Error"), nullptr) << ftp.url() << ": an unknown authority was accepted";
    EXPECT_EQ(refused.find("Error")->get("code", PlistValue()).integerOr(0), 2000);
    EXPECT_FALSE(fs::exists(ftp.root() + "/source/file"));

    daemon_->setPreferences(
        {{"users", PlistDict{{std::to_string(getuid()), PlistDict{{"ftp_ca_file", ftp.caFile()}}}}}});
    PlistValue accepted = runBackup(ftp, options.explicitTls, anonymous);
    EXPECT_EQ(accepted.find("Error"), nullptr) << ftp.url() << PlistCodec::encode(accepted, PlistFormat::Xml);
    EXPECT_EQ(accepted.find("warnings"), nullptr) << "a warning of plain FTP over TLS";
    EXPECT_EQ(readTextFile(ftp.root() + "/source/file"), "over TLS") << ftp.url();
    if (anonymous) {
      // No MFMT: the copy keeps the date it was made, and the next run still leaves it alone (a
      // copy sent again would be a new file under the old name).
      const ino_t node = statOf(ftp.root() + "/source/file").st_ino;
      runBackup(ftp, false, true);
      EXPECT_EQ(statOf(ftp.root() + "/source/file").st_ino, node) << "sent again";
      EXPECT_EQ(ftp.commandLog().find("MFMT"), std::string::npos);
    }
  }
}

// SITE SYMLINK is not in any standard; proftpd, which has it, takes the link text first and the new
// link second (the reverse order fails there with "No such file or directory"). It resolves the
// text from the session's folder, refuses a text that leads nowhere and stores it absolute.
TEST_F(FtpBackupTest, SymbolicLinksAreMadeInTheArgumentOrderServersRead) {
  if (!FtpServerUnderTest::proftpdAvailable()) GTEST_SKIP() << "tools/install-deps unpacks proftpd";
  FtpServerUnderTest::Options options;
  options.proftpd = true;
  FtpServerUnderTest ftp(options);
  writeTextFile(source("data"), "data");
  ASSERT_EQ(symlink("data", source("link").c_str()), 0);
  PlistValue results = runBackup(ftp);
  for (const PlistValue& entry : daemon_->logEntries())
    if (entry.find("error")) ADD_FAILURE() << PlistCodec::encode(entry, PlistFormat::Xml);
  ASSERT_TRUE(fs::is_symlink(ftp.root() + "/source/link"));
  EXPECT_EQ(fs::canonical(ftp.root() + "/source/link"), fs::canonical(ftp.root() + "/source/data"));
  EXPECT_EQ(sumOf(results, "errorDoneOnFile"), 0);
}

}  // namespace
