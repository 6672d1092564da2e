// The restore server (StovaneEngine -r 1) over its real socket: three versions of a backup made by
// real engine runs, browsed by date, path, search and hidden items, and restored into folders
// outside the backup, which no restore ever writes into. A daemon stand-in in this process
// answers the engine's start-up checks.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "ChildProcess.h"
#include "EngineRunFixture.h"
#include "ForkedChild.h"
#include "MessagePortClient.h"
#include "QarvBackupOptions.h"
#include "QarvBackupScript.h"
#include "QarvError.h"
#include "QarvErrorNumber.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvRestoreMessage.h"
#include "UserAccount.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr uid_t kNobody = 65534;

// What a test compares to tell that the backup was never written: every item's inode, link
// count, modification time and content.
struct ItemState {
  ino_t inode;
  nlink_t links;
  std::int64_t modifiedNanoseconds;
  std::string content;
  bool operator==(const ItemState&) const = default;
};

std::map<std::string, ItemState> snapshot(const std::string& folder) {
  std::map<std::string, ItemState> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    const std::int64_t modified = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    items[entry.path()] = {status.st_ino, status.st_nlink, modified,
                           S_ISREG(status.st_mode) ? readTextFile(entry.path()) : std::string()};
  }
  return items;
}

struct stat statOf(const std::string& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status;
}

std::vector<std::string> namesOf(const PlistValue& reply) {
  std::vector<std::string> names;
  if (const PlistValue* items = reply.find("items"); items && items->isArray())
    for (const PlistValue& item : items->array()) names.push_back(item.get(kQarvRestoreItemNameKey, "").stringOr(""));
  return names;
}

std::optional<QarvErrorNumber> errorOf(const PlistValue& reply) {
  const PlistValue* error = reply.find(kQarvRestoreErrorKey);
  if (!error) return std::nullopt;
  return QarvError::fromPlist(*error).code();
}

}  // namespace

class RestoreServerTest : public EngineRunFixture {
 protected:
  void SetUp() override {
    EngineRunFixture::SetUp();
    fs::create_directories(source() + "/docs");
    fs::create_directories(source() + "/pair");
    fs::create_directories(backup());
    writeTextFile(source() + "/docs/notes.md", "notes");
    writeTextFile(source() + "/docs/.hidden", "hidden");
    writeTextFile(source() + "/pair/a", "linked");
    fs::create_hard_link(source() + "/pair/a", source() + "/pair/b");
  }

  std::string source() const { return root_.file("source"); }
  std::string backup() const { return root_.file("backup"); }
  std::string serverFolder(uid_t uid) const {
    return paths_->runtimeFolder() + "/" + kQarvRestoreFolderPrefix + std::to_string(uid);
  }

  // Three versioned backups of "source"; "docs/report.txt" holds "v1", "v2", "v3" in turn.
  void makeThreeVersions() {
    QarvBackupScript script("Versions");
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(source()));
    script.setDestination(std::make_unique<QarvLocalFileSystemObject>(backup()));
    script.setUid(getuid());
    script.setRunAsRoot(getuid() == 0);
    script.mutableBackupOptions().disableIncrementalBackup = false;
    script.saveAs(scriptPath());
    for (const char* text : {"v1", "v2", "v3"}) {
      writeTextFile(source() + "/docs/report.txt", text);
      ChildProcess::Options options;
      options.argv = {builtProgram("StovaneEngine"), "-l", scriptPath()};
      options.environment = environment();
      ChildProcess engine = ChildProcess::start(options);
      ASSERT_TRUE(engine.waitFor(std::chrono::seconds(60))) << "the backup never ended";
      ASSERT_EQ(daemon_->results().back().find("Error"), nullptr) << "the backup failed";
    }
  }

  std::string scriptPath() const { return root_.file("versions.stovane"); }

  std::vector<std::string> environment() const {
    return {"STOVANE_ROOT=" + root_.path(), "STOVANE_MODE=system", "STOVANE_TIME_SCALE=0.01",
            "STOVANE_LOG_FILE=" + root_.file("engine.log"), "PATH=/usr/bin:/bin"};
  }

  // The server, once its socket is there.
  void startServer() {
    ChildProcess::Options options;
    options.argv = {builtProgram("StovaneEngine"), "-r", "1"};
    options.environment = environment();
    server_ = std::make_unique<ChildProcess>(ChildProcess::start(options));
    const std::string socket = serverFolder(getuid()) + "/" + kQarvRestorePortName;
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_TRUE(fs::exists(socket)) << "the restore server never opened its port";
    client_ = std::make_unique<MessagePortClient>(serverFolder(getuid()), kQarvRestorePortName);
  }

  PlistValue ask(QarvRestoreMessage message, std::optional<PlistValue> payload = std::nullopt) {
    std::optional<PlistValue> reply = client_->sendRequest(message, payload, true, milliseconds(10000));
    return reply.value_or(PlistValue());
  }

  // The script selected and its three dates, oldest first.
  std::vector<PlistDate> selectAndDate() {
    PlistValue selected = ask(kQarvRestoreSelectScript, PlistDict{{"scriptPath", scriptPath()}});
    EXPECT_EQ(selected.get("name", "").stringOr(""), "Versions");
    std::vector<PlistDate> dates;
    const PlistValue reply = ask(kQarvRestoreDates);
    if (const PlistValue* list = reply.find("dates"); list && list->isArray())
      for (const PlistValue& date : list->array()) dates.push_back(date.date());
    return dates;
  }

  std::int64_t handleAt(PlistDate date, const std::string& path) {
    return ask(kQarvRestoreItemAtPath, PlistDict{{"date", date}, {"path", path}}).get("handle", -1).integerOr(-1);
  }

  // Starts a restore and waits for its results.
  PlistValue restore(std::vector<std::int64_t> handles, const std::string& destination, bool replace) {
    PlistArray list(handles.begin(), handles.end());
    PlistValue started = ask(kQarvRestoreStart, PlistDict{{"handles", list}, {"destination", destination},
                                                          {"replace", replace}});
    if (started.find(kQarvRestoreErrorKey)) return started;
    const std::int64_t serial = started.get("serial", 0).integerOr(0);
    for (int i = 0; i < 1500; ++i) {
      PlistValue status = ask(kQarvRestoreStatus);
      if (!status.get("running", true).boolOr(true) && status.get("serial", 0).integerOr(0) == serial)
        return status.get("results", PlistDict{});
      std::this_thread::sleep_for(milliseconds(20));
    }
    ADD_FAILURE() << "the restore never ended";
    return PlistValue();
  }

  std::int64_t itemErrors(const PlistValue& results) {
    std::int64_t sum = 0;
    for (const char* record : {"errorDoneOnFile", "errorDoneOnDirectories"})
      if (const PlistValue* counters = results.find(record); counters && counters->isDict())
        for (const auto& [kind, count] : counters->dict()) sum += count.integerOr(0);
    return sum;
  }

  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<MessagePortClient> client_;
};

TEST_F(RestoreServerTest, BrowsesTheVersionsByDatePathSearchAndHiddenItems) {
  makeThreeVersions();
  startServer();
  const std::vector<PlistDate> dates = selectAndDate();
  ASSERT_EQ(dates.size(), 3u);
  EXPECT_LT(dates[0], dates[1]);
  EXPECT_LT(dates[1], dates[2]);

  const std::int64_t docs = handleAt(dates[1], "source/docs");
  ASSERT_GT(docs, 0);
  using Names = std::vector<std::string>;
  EXPECT_EQ(namesOf(ask(kQarvRestoreContent, PlistDict{{"handle", docs}})), (Names{"notes.md", "report.txt"}));
  EXPECT_EQ(namesOf(ask(kQarvRestoreContent, PlistDict{{"handle", docs}, {"showHidden", true}})),
            (Names{".hidden", "notes.md", "report.txt"}));

  // A folder is kept only for what matches inside it, and only its matching items come along.
  const std::int64_t root = ask(kQarvRestoreRootItem, PlistDict{{"date", dates[1]}}).get("handle", -1).integerOr(-1);
  PlistValue found = ask(kQarvRestoreFilter, PlistDict{{"handle", root}, {"text", "REP"}});
  ASSERT_EQ(namesOf(found), Names{"source"});
  const PlistValue& sourceFolder = found.find("items")->array()[0];
  EXPECT_EQ(namesOf(PlistDict{{"items", sourceFolder.get("content", PlistArray{})}}), Names{"docs"});
  const PlistValue& docsFolder = sourceFolder.find("content")->array()[0];
  EXPECT_EQ(namesOf(PlistDict{{"items", docsFolder.get("content", PlistArray{})}}), Names{"report.txt"});
  EXPECT_EQ(namesOf(ask(kQarvRestoreFilter, PlistDict{{"handle", docs}, {"text", "hid"}})), Names{});
  EXPECT_EQ(namesOf(ask(kQarvRestoreFilter, PlistDict{{"handle", docs}, {"text", "hid"}, {"showHidden", true}})),
            Names{".hidden"});

  // Dates match exactly; names cannot climb out of a version.
  PlistDate near = dates[1];
  near.sinceReference += 0.001;
  EXPECT_EQ(errorOf(ask(kQarvRestoreRootItem, PlistDict{{"date", near}})), QarvErrorItemNotLocated);
  EXPECT_EQ(errorOf(ask(kQarvRestoreItemAtPath, PlistDict{{"date", dates[1]}, {"path", "source/../.."}})),
            QarvErrorItemNotLocated);
  EXPECT_EQ(errorOf(ask(kQarvRestoreContent, PlistDict{{"handle", 999999}})), QarvErrorItemNotLocated);

  // A backup moved away is still browsed through the copy of its script the backup keeps.
  fs::rename(backup(), root_.file("moved"));
  ASSERT_EQ(ask(kQarvRestoreSelectScript, PlistDict{{"scriptPath", root_.file("moved/.ZelkBackupScript")}})
                .get("name", "")
                .stringOr(""),
            "Versions");
  EXPECT_EQ(ask(kQarvRestoreDates).get("dates", PlistArray{}), PlistValue(PlistArray(dates.begin(), dates.end())));
}

TEST_F(RestoreServerTest, RestoresNewItemsOutsideTheBackupAndNeverWritesIt) {
  makeThreeVersions();
  startServer();
  const std::vector<PlistDate> dates = selectAndDate();
  ASSERT_EQ(dates.size(), 3u);
  const std::int64_t report = handleAt(dates[1], "source/docs/report.txt");
  const std::int64_t pair = handleAt(dates[1], "source/pair");
  ASSERT_GT(report, 0);
  ASSERT_GT(pair, 0);
  const std::map<std::string, ItemState> before = snapshot(backup());

  // Inside the backup, or holding it: refused before anything is written.
  fs::path version;
  for (const auto& entry : fs::directory_iterator(backup()))
    if (entry.is_directory()) version = entry.path();
  for (const std::string& inside : {backup(), (version / "source" / "docs").string(), root_.path()})
    EXPECT_EQ(errorOf(restore({report}, inside, true)), QarvErrorOperationFailed) << inside;
  EXPECT_EQ(errorOf(restore({report}, root_.file("missing"), true)), QarvErrorLocationNotReachable);
  EXPECT_EQ(snapshot(backup()), before);

  // The second version's bytes as a new file of its own; the pair stays a pair of new inodes.
  const std::string into = root_.file("restored");
  fs::create_directories(into);
  PlistValue results = restore({report, pair}, into, false);
  EXPECT_EQ(results.find("Error"), nullptr);
  EXPECT_EQ(itemErrors(results), 0);
  EXPECT_EQ(readTextFile(into + "/report.txt"), "v2");
  EXPECT_EQ(statOf(into + "/report.txt").st_nlink, 1u);
  const struct stat a = statOf(into + "/pair/a");
  const struct stat b = statOf(into + "/pair/b");
  EXPECT_EQ(readTextFile(into + "/pair/a"), "linked");
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  for (const auto& [path, state] : before) EXPECT_NE(state.inode, a.st_ino) << path;
  EXPECT_EQ(snapshot(backup()), before);

  // Without "replace" an item already there is kept, and said to be.
  const std::string occupied = root_.file("occupied");
  fs::create_directories(occupied);
  writeTextFile(occupied + "/report.txt", "mine");
  results = restore({report}, occupied, false);
  EXPECT_EQ(readTextFile(occupied + "/report.txt"), "mine");
  EXPECT_EQ(itemErrors(results), 1);
  results = restore({report}, occupied, true);
  EXPECT_EQ(readTextFile(occupied + "/report.txt"), "v2");
  EXPECT_EQ(snapshot(backup()), before);
}

// Another user's requests are refused by the server itself (the folder and socket opened up here
// so that the kernel lets the connection through), and do not keep it alive: once its own last
// client has gone the server ends at once, with status 0.
TEST_F(RestoreServerTest, ServesOnlyItsUserAndEndsWhenTheLastClientLeaves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  makeThreeVersions();
  startServer();
  ASSERT_EQ(selectAndDate().size(), 3u);
  EXPECT_EQ(ask(kQarvRestoreIsRoot), PlistValue(true));
  // Forking needs a process without other threads: the stand-in's goes, the server no longer needs it.
  daemon_.reset();
  chmod(serverFolder(0).c_str(), 0755);
  chmod((serverFolder(0) + "/" + kQarvRestorePortName).c_str(), 0666);
  const std::string folder = serverFolder(0);
  ForkedChild nobody([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    MessagePortClient stranger(folder, kQarvRestorePortName);
    auto dates = stranger.sendRequest(kQarvRestoreDates, std::nullopt, true, milliseconds(2000));
    self.report(dates ? "answered" : "refused");
    return 0;
  });
  EXPECT_EQ(nobody.nextLine(milliseconds(5000)), "refused");
  EXPECT_EQ(nobody.wait(), 0);
  EXPECT_FALSE(server_->tryWait()) << "a stranger leaving ended the server";
  EXPECT_EQ(selectAndDate().size(), 3u);

  client_.reset();
  std::optional<ChildProcess::ExitStatus> ended = server_->waitFor(milliseconds(1000));
  ASSERT_TRUE(ended) << "the server outlived its last client";
  EXPECT_EQ(ended->exitCode, 0);
}

// A server of an ordinary user opens only that user's scripts and restores only where that user
// may write.
TEST_F(RestoreServerTest, AUsersServerKeepsToWhatThatUserOwnsAndMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  fs::create_directories(source() + "/private");
  writeTextFile(source() + "/private/secret", "root's");
  chmod((source() + "/private").c_str(), 0700);
  makeThreeVersions();
  // The daemon's part: the user's private folder, and here a log the user may write.
  const std::string folder = serverFolder(kNobody);
  fs::create_directories(folder);
  chown(folder.c_str(), kNobody, kNobody);
  chmod(folder.c_str(), 0700);
  writeTextFile(root_.file("nobody.log"), "");
  chown(root_.file("nobody.log").c_str(), kNobody, kNobody);
  // The same backup, as a script of the user's own.
  std::unique_ptr<QarvScript> mine = QarvScript::load(scriptPath());
  mine->setUid(kNobody);
  mine->setRunAsRoot(false);
  const std::string minePath = root_.file("mine.stovane");
  mine->saveAs(minePath);
  chown(minePath.c_str(), kNobody, kNobody);
  fs::create_directories(root_.file("rootOnly"));
  fs::create_directories(root_.file("open"));
  chown(root_.file("open").c_str(), kNobody, kNobody);

  ChildProcess::Options options;
  options.argv = {builtProgram("StovaneEngine"), "-r", "1"};
  options.environment = environment();
  options.environment[3] = "STOVANE_LOG_FILE=" + root_.file("nobody.log");
  options.user = UserAccount::byUid(kNobody);
  ChildProcess server = ChildProcess::start(options);
  const std::string socket = folder + "/" + kQarvRestorePortName;
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(fs::exists(socket)) << readTextFile(root_.file("nobody.log"));
  daemon_.reset();

  const std::string rootScript = scriptPath();
  const std::string rootOnly = root_.file("rootOnly");
  const std::string open = root_.file("open");
  ForkedChild user([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    MessagePortClient client(folder, kQarvRestorePortName);
    auto ask = [&](QarvRestoreMessage message, std::optional<PlistValue> payload) {
      return client.sendRequest(message, payload, true, milliseconds(10000)).value_or(PlistValue());
    };
    self.report(errorOf(ask(kQarvRestoreSelectScript, PlistDict{{"scriptPath", rootScript}})) ? "foreign refused"
                                                                                              : "foreign opened");
    ask(kQarvRestoreSelectScript, PlistDict{{"scriptPath", minePath}});
    const PlistValue dates = ask(kQarvRestoreDates, std::nullopt).get("dates", PlistArray{});
    if (!dates.isArray() || dates.array().empty()) return 1;
    const std::int64_t report = ask(kQarvRestoreItemAtPath, PlistDict{{"date", dates.array()[1]},
                                                                       {"path", "source/docs/report.txt"}})
                                    .get("handle", -1)
                                    .integerOr(-1);
    // A folder the user cannot read is an error, not an empty folder.
    const std::int64_t hidden = ask(kQarvRestoreItemAtPath, PlistDict{{"date", dates.array()[1]},
                                                                       {"path", "source/private"}})
                                    .get("handle", -1)
                                    .integerOr(-1);
    self.report(errorOf(ask(kQarvRestoreContent, PlistDict{{"handle", hidden}})) == QarvErrorListingFailed
                    ? "listing refused"
                    : "listed");
    for (const std::string& into : {rootOnly, open}) {
      const PlistValue started =
          ask(kQarvRestoreStart, PlistDict{{"handles", PlistArray{report}}, {"destination", into}, {"replace", false}});
      self.report(errorOf(started) ? "refused" : "started");
    }
    return 0;
  });
  EXPECT_EQ(user.nextLine(milliseconds(10000)), "foreign refused");
  EXPECT_EQ(user.nextLine(milliseconds(10000)), "listing refused");
  EXPECT_EQ(user.nextLine(milliseconds(10000)), "refused");
  EXPECT_EQ(user.nextLine(milliseconds(10000)), "started");
  EXPECT_EQ(user.wait(), 0);
  // The restore under way ends before the server does, its user's client gone.
  ASSERT_TRUE(server.waitFor(milliseconds(30000)));
  EXPECT_EQ(readTextFile(open + "/report.txt"), "v2");
  EXPECT_EQ(statOf(open + "/report.txt").st_uid, kNobody);
  EXPECT_TRUE(fs::is_empty(rootOnly));
}
