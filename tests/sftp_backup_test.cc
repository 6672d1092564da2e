// Backups to a real sshd by the real engine: an unknown host key stops the run with 2000 before any
// login; once "stovane trust-host" has recorded the key, the tree arrives whole, a second run changes
// nothing and a same-size edit ten minutes later is sent. The password shows nowhere.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "EngineRunFixture.h"
#include "PlistCodec.h"
#include "QarvBackupScript.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvTemporaryName.h"
#include "SshServerUnderTest.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr time_t kOldDate = 1741064767;  // 2025-03-04 05:06:07 UTC
const char kPassword[] = "sftp-secret-Zq81";

// Sets the access and modification times to `when` with zero nanoseconds; AT_SYMLINK_NOFOLLOW
// makes a link's own times change, not its target's. The return value is ignored.
void setModified(const std::string& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Decides by the file name alone, through QarvTemporaryName.
bool isTemporary(const fs::path& path) { return QarvTemporaryName::isTemporaryName(path.filename().string()); }

// Counts only the direct entries of `folder`, not those in subfolders; each bool adds 0 or 1.
std::size_t temporariesIn(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += isTemporary(entry.path());
  return count;
}

// Adds every count in the dictionary stored under `record`, and a count that is not an integer
// adds 0. A results dict with {"file": 2, "link": 1} under the record gives 3; a missing record,
// or one that is not a dictionary, gives 0.
std::int64_t sumOf(const PlistValue& results, const char* record) {
  std::int64_t sum = 0;
  if (const PlistValue* counters = results.find(record); counters && counters->isDict())
    for (const auto& [kind, count] : counters->dict()) sum += count.integerOr(0);
  return sum;
}

// Adds to EngineRunFixture a test home whose .ssh holds the server's user key as id_ed25519,
// readable by its owner only, and an empty "backup" folder in the server's home for the copies.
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
  // Where a source item lands on the server: the run copies the "source" folder itself into
  // "backup", so "a/b" is expected at backup/source/a/b.
  std::string copy(const std::string& relative) const { return server_->home() + "/backup/source/" + relative; }

  // Saves a fresh one-source script with the password login, starts the engine on it, and returns
  // the one result the daemon gained from this run.
  PlistValue runBackup() {
    QarvBackupScript script("Sftp");
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(source()));
    auto destination = std::make_unique<QarvNetworkFileSystemObject>(Url::parse(server_->url("/~/backup")));
    destination->setLogin("root");
    destination->setPassword(kPassword);
    script.setDestination(std::move(destination));
    script.setUid(getuid());
    // The script asks for root only when the test itself runs as root, and carries the test's uid.
    script.setRunAsRoot(getuid() == 0);
    const std::string path = root_.file("sftp.stovane");
    script.saveAs(path);
    ChildProcess::Options options;
    options.argv = {builtProgram("StovaneEngine"), "-l", path};
    // The environment is complete rather than inherited, so HOME points at the test home and its
    // .ssh; STOVANE_TIME_SCALE shortens the engine's waits.
    options.environment = {"STOVANE_ROOT=" + root_.path(), "STOVANE_MODE=system", "STOVANE_TIME_SCALE=0.01",
                           "STOVANE_LOG_FILE=" + root_.file("engine.log"), "PATH=/usr/bin:/bin",
                           "HOME=" + home_.path()};
    // Counts the daemon's results before the start, so the result of this run can be told from
    // earlier ones.
    const std::size_t before = daemon_->results().size();
    ChildProcess engine = ChildProcess::start(options);
    // Reads the engine's command line and environment as soon as it starts; the password must show
    // in neither, so it can only reach the engine through the saved script.
    for (const char* file : {"/cmdline", "/environ"}) {
      std::ifstream in("/proc/" + std::to_string(engine.pid()) + file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text.find(kPassword), std::string::npos) << file;
    }
    EXPECT_TRUE(engine.waitFor(std::chrono::seconds(120))) << "the run never ended";
    // Anything but exactly one new result is a failure; the empty dictionary then returned makes
    // every later find give null and every sumOf give 0.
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
  // Names with leading and trailing spaces, non-ASCII bytes, '%', '#', both quote kinds, a
  // backslash and a nested path, all dated back and written before any run.
  for (const char* name : {" lead", "a-b  ", "\xC3\xBCn\xC3\xAF \xE2\x9C\x93", "100%", "#hash", "quo'te\"d",
                           "y\\\"z", "n1/n2/deep"}) {
    fs::create_directories(fs::path(source(name)).parent_path());
    writeTextFile(source(name), std::string("text of ") + name);
    setModified(source(name), kOldDate);
  }
  writeTextFile(source("empty"), "");
  setModified(source("empty"), kOldDate);
  chmod(source("100%").c_str(), 0751);
  // A relative link into the tree; the copy must stay a link with the same target text, not a
  // copied folder.
  ASSERT_EQ(symlink("n1/n2", source("link").c_str()), 0);

  // No known_hosts entry exists yet, so the run must stop with an error that holds 2000 before
  // sshd logs any authentication and before anything is copied.
  PlistValue refused = runBackup();
  const PlistValue* error = refused.find("Error");
  ASSERT_NE(error, nullptr) << PlistCodec::encode(refused, PlistFormat::Xml);
  const std::string errorText = PlistCodec::encode(*error, PlistFormat::Xml);
  EXPECT_NE(errorText.find("2000"), std::string::npos) << errorText;
  EXPECT_TRUE(server_->authenticationLines().empty()) << server_->logText();
  EXPECT_FALSE(fs::exists(copy("empty")));

  // Gives trust-host the same STOVANE_ROOT and HOME that runBackup gives the engine, so the key it
  // records is looked for in the same places.
  CommandResult trusted = runCommand(
      {builtProgram("stovane"), "trust-host", "sftp://127.0.0.1:" + std::to_string(server_->port()), "--yes"},
      {{"STOVANE_ROOT", root_.path()}, {"STOVANE_MODE", "system"}, {"HOME", home_.path()}});
  ASSERT_EQ(trusted.exitStatus, 0) << trusted.err;

  PlistValue first = runBackup();
  EXPECT_EQ(sumOf(first, "errorDoneOnFile") + sumOf(first, "errorDoneOnDirectories"), 0)
      << PlistCodec::encode(first, PlistFormat::Xml);
  // Adds "empty" to the earlier names and checks each copy for content, permission bits (0751 on
  // "100%") and the old modification time.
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

  // With nothing changed, a second run must perform no file action.
  PlistValue second = runBackup();
  EXPECT_EQ(sumOf(second, "actionsDoneOnFile"), 0) << "a second run changed files";

  // "HASH of #hash" is as long as "text of #hash" (13 bytes), so only the date, 600 s later, can
  // show the change; exactly one file action is expected.
  writeTextFile(source("#hash"), "HASH of #hash");
  setModified(source("#hash"), kOldDate + 600);
  PlistValue third = runBackup();
  EXPECT_EQ(readTextFile(copy("#hash")), "HASH of #hash");
  EXPECT_EQ(sumOf(third, "actionsDoneOnFile"), 1);

  // The password must show in none of the engine log, the sshd log, the daemon's log entries or
  // its results.
  EXPECT_EQ(readTextFile(root_.file("engine.log")).find(kPassword), std::string::npos);
  EXPECT_EQ(server_->logText().find(kPassword), std::string::npos);
  for (const PlistValue& entry : daemon_->logEntries())
    EXPECT_EQ(PlistCodec::encode(entry, PlistFormat::Xml).find(kPassword), std::string::npos);
  for (const PlistValue& result : daemon_->results())
    EXPECT_EQ(PlistCodec::encode(result, PlistFormat::Xml).find(kPassword), std::string::npos);
}

namespace {

// Established TCP connections whose server side is 127.0.0.1:`port` now, from the kernel's table.
int connectionsServedOn(std::uint16_t port) {
  // Only the IPv4 table is read, and any local address on the port counts.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char local[16];
  // The table writes ports as four upper-case hex digits after the colon: port 2222 becomes
  // ":08AE". State "01" is an established connection.
  std::snprintf(local, sizeof local, ":%04X", port);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localAddress, remoteAddress, state;
    fields >> slot >> localAddress >> remoteAddress >> state;
    if (localAddress.ends_with(local) && state == "01") ++count;
  }
  return count;
}

}  // namespace

// The server and its sessions die while a big file is on its way: the run ends with an error, the
// file is not reported copied and no partial copy stands under its name; once the server is back, the
// next run completes the tree and removes the temporary item the cut upload left, while a file of the
// user's whose name merely begins like one is copied and kept.
TEST_F(SftpBackupTest, ServerKilledMidUploadFailsTheRunAndTheNextRunCompletesTheTree) {
  // Writes the trusted key directly, so this run goes past host-key checking at once.
  writeTextFile(home_.file(".ssh/known_hosts"), server_->knownHostsLine() + "\n");
  // Turns on logging of successful operations for this user, so the daemon log has an entry per
  // copied item for the check after the cut run.
  daemon_->setPreferences({{"users", PlistDict{{std::to_string(getuid()), PlistDict{{"logSuccessfullOperations", true}}}}}});
  fs::create_directories(source());
  writeTextFile(source("small"), "small");
  // A file of the user's whose name begins like a temporary item; the cleanup in the second run
  // must leave it.
  writeTextFile(source(".stvtmp-notes"), "the user's own");
  {
    // 300 blocks of 1 MiB, 300 MiB in all, so the upload is still going when the killer first sees
    // a temporary item over 1 MiB.
    std::ofstream big(source("big"), std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 300; ++i) big << block;
  }
  std::atomic<bool> runEnded{false}, killed{false};
  // Polls every 10 ms for at most 3000 rounds and gives up once the run has ended; the error_code
  // overloads turn a folder that does not exist yet into an empty listing instead of an exception.
  std::thread killer([&] {
    // Once part of the new content has reached the server under its temporary name.
    for (int i = 0; i < 3000 && !runEnded; ++i) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(server_->home() + "/backup/source", ignored))
        if (isTemporary(entry.path()) && entry.file_size(ignored) > (1 << 20)) {
          server_->kill();
          killed = true;
          return;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  PlistValue failed = runBackup();
  // Set only after runBackup returns, and joined before `killed` is read, so the flag is final
  // when it is checked.
  runEnded = true;
  killer.join();
  ASSERT_TRUE(killed) << "the upload ended before the server could be killed";
  // Either a top-level Error or a per-file error count means the run failed.
  const bool endedInError = failed.find("Error") != nullptr || sumOf(failed, "errorDoneOnFile") > 0;
  EXPECT_TRUE(endedInError) << PlistCodec::encode(failed, PlistFormat::Xml);
  EXPECT_FALSE(fs::exists(copy("big"))) << "a partial copy under the file's own name";
  // Any log entry for the big file must carry an error, so the cut upload is never reported as
  // done.
  for (const PlistValue& entry : daemon_->logEntries()) {
    const PlistValue* destination = entry.find("destURL");
    if (destination && destination->isString() && destination->string().ends_with("/big")) {
      EXPECT_NE(entry.find("error"), nullptr) << "the cut upload is logged as done";
    }
  }

  // Exactly one temporary item must remain, so the next run has something to remove.
  ASSERT_EQ(temporariesIn(copy("")), 1u) << "the cut upload left no temporary item to clean up";

  // After the restart the run must finish without Error, bring the big file whole, remove the
  // temporary and copy the look-alike file.
  server_->restart();
  PlistValue second = runBackup();
  EXPECT_EQ(second.find("Error"), nullptr) << PlistCodec::encode(second, PlistFormat::Xml);
  EXPECT_EQ(fs::file_size(copy("big")), fs::file_size(source("big")));
  EXPECT_EQ(readTextFile(copy("small")), "small");
  EXPECT_EQ(temporariesIn(copy("")), 0u);
  EXPECT_EQ(readTextFile(copy(".stvtmp-notes")), "the user's own");
}

// "ftp_max_connexions": a run over many folders never has more connections open at once.
TEST_F(SftpBackupTest, ConnectionsNeverExceedTheSetting) {
  writeTextFile(home_.file(".ssh/known_hosts"), server_->knownHostsLine() + "\n");
  // Caps this user's connections at 2.
  daemon_->setPreferences({{"users", PlistDict{{std::to_string(getuid()), PlistDict{{"ftp_max_connexions", 2}}}}}});
  // 20 folders of 3 files, 60 files in all, so a run has more folders than connections.
  for (int folder = 0; folder < 20; ++folder)
    for (int file = 0; file < 3; ++file) {
      const std::string name = "d" + std::to_string(folder) + "/f" + std::to_string(file);
      fs::create_directories(fs::path(source(name)).parent_path());
      writeTextFile(source(name), name);
    }
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  // Samples the kernel's table every 2 ms across both runs and keeps the largest count; only this
  // thread writes `most`, so the separate load and store cannot lose a value.
  std::thread watcher([&] {
    while (!done) {
      most = std::max(most.load(), connectionsServedOn(server_->port()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  PlistValue first = runBackup();
  PlistValue second = runBackup();
  done = true;
  watcher.join();
  EXPECT_EQ(first.find("Error"), nullptr) << PlistCodec::encode(first, PlistFormat::Xml);
  EXPECT_EQ(readTextFile(copy("d19/f2")), "d19/f2");
  // At least one connection must have been seen, which shows that the watcher matched the server's
  // port.
  EXPECT_GE(most.load(), 1) << "the watcher saw no connection at all";
  EXPECT_LE(most.load(), 2);
}
