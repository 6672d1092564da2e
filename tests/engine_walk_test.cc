// What a real engine run walks and copies, over real folders: an alias is resolved only when it
// leads to an item beneath the source, a bind mount inside a source is a border, this system's
// temporary leftovers are neither copied nor kept, and a deletion warning nobody answers keeps
// every file and says so in the run's log and item errors. A daemon stand-in in this process
// receives the run's log entries and results.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ChildProcess.h"
#include "EngineRunFixture.h"
#include "Paths.h"
#include "QarvBackupScript.h"
#include "QarvError.h"
#include "QarvErrorNumber.h"
#include "QarvLocalFileSystemObject.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A bind mount that goes with the scope, even when an assertion fails first.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& onto) : onto_(onto) {
    mounted_ = ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_) ::umount2(onto_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string onto_;
  bool mounted_ = false;
};

class EngineWalkTest : public EngineRunFixture {
 protected:
  void SetUp() override {
    EngineRunFixture::SetUp();
    fs::create_directories(root_.file("backup"));
  }

  std::string source() const { return root_.file("source"); }
  // Where the backup keeps the source's item `relative`.
  std::string copy(const std::string& relative) const { return root_.file("backup/source/" + relative); }

  // Runs a backup of "source" into "backup" to its end, with time running a hundred times faster.
  void runBackup(bool resolveAliases) {
    QarvBackupScript script("Walk");
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(source()));
    script.setDestination(std::make_unique<QarvLocalFileSystemObject>(root_.file("backup")));
    script.setUid(getuid());
    script.setRunAsRoot(getuid() == 0);
    script.mutableBackupOptions().resolveAliases = resolveAliases;
    const std::string path = root_.file("walk.stovane");
    script.saveAs(path);
    ChildProcess::Options options;
    options.argv = {builtProgram("StovaneEngine"), "-l", path};
    options.environment = {"STOVANE_ROOT=" + root_.path(), "STOVANE_MODE=system", "STOVANE_TIME_SCALE=0.01",
                           "STOVANE_LOG_FILE=" + root_.file("engine.log"), "PATH=/usr/bin:/bin"};
    ChildProcess engine = ChildProcess::start(options);
    // A run that never ends is killed with the child object.
    ASSERT_TRUE(engine.waitFor(std::chrono::seconds(60))) << "the run never ended";
    ASSERT_EQ(daemon_->results().size(), 1u);
    ASSERT_EQ(daemon_->results().back().find("Error"), nullptr) << "the run itself failed";
  }

  // The run's item errors, as every client counts them from its results.
  std::int64_t itemErrors() {
    std::int64_t sum = 0;
    const PlistValue results = daemon_->results().back();  // a copy: the pointers below read into it
    for (const char* record : {"errorDoneOnFile", "errorDoneOnDirectories"})
      if (const PlistValue* counters = results.find(record); counters && counters->isDict())
        for (const auto& [kind, count] : counters->dict()) sum += count.integerOr(0);
    return sum;
  }

  // The errors of the run's log entries.
  std::vector<QarvError> loggedErrors() {
    std::vector<QarvError> errors;
    for (const PlistValue& entry : daemon_->logEntries())
      if (const PlistValue* error = entry.find("error")) errors.push_back(QarvError::fromPlist(*error));
    return errors;
  }

  // Every regular file of the backup whose content is `text`.
  std::vector<std::string> backupFilesHolding(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root_.file("backup")))
      if (entry.is_regular_file() && !entry.is_symlink() && readTextFile(entry.path()) == text)
        found.push_back(entry.path());
    return found;
  }

};

// A root run with alias resolution on: links to a root-only file outside the source (absolute,
// relative through "..", and through a link to a folder outside) are refused, each with an item
// error naming the link, and the file's content is nowhere in the backup. Links to items beneath
// the source, absolute or relative, still resolve to copies of those items.
TEST_F(EngineWalkTest, AliasesAreResolvedOnlyBeneathTheSource) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  fs::create_directories(root_.file("outside"));
  writeTextFile(root_.file("outside/secret"), "root only");
  chmod(root_.file("outside/secret").c_str(), 0600);
  chmod(root_.file("outside").c_str(), 0700);
  fs::create_directories(source() + "/sub");
  writeTextFile(source() + "/sub/inside.txt", "inside");
  fs::create_symlink(root_.file("outside/secret"), source() + "/absolute");
  fs::create_symlink("../outside/secret", source() + "/relative");
  fs::create_symlink(root_.file("outside"), source() + "/folder");
  fs::create_symlink("folder/secret", source() + "/through");
  fs::create_symlink(source() + "/sub/inside.txt", source() + "/near");
  fs::create_symlink("sub", source() + "/subLink");

  runBackup(true);

  EXPECT_EQ(backupFilesHolding("root only"), std::vector<std::string>{});
  for (const char* refused : {"absolute", "relative", "folder", "through"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy(refused)))) << refused;
  EXPECT_FALSE(fs::is_symlink(copy("near")));
  EXPECT_EQ(readTextFile(copy("near")), "inside");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(copy("subLink"))));
  EXPECT_EQ(readTextFile(copy("subLink/inside.txt")), "inside");

  EXPECT_EQ(itemErrors(), 4);
  std::vector<std::string> named;
  for (const QarvError& error : loggedErrors())
    if (error.code() == QarvErrorAliasLeadsOutside) named.push_back(fs::path(error.failingURLString().value_or("")).filename());
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{"absolute", "folder", "relative", "through"}));
}

// A folder of the source bound again inside the source, and another folder bound in, are borders
// like another file system: the walk copies neither, and copies the rest.
TEST_F(EngineWalkTest, BindMountInsideTheSourceIsNotWalked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  fs::create_directories(source() + "/data");
  writeTextFile(source() + "/data/file.txt", "data");
  fs::create_directories(source() + "/again");
  fs::create_directories(root_.file("elsewhere"));
  writeTextFile(root_.file("elsewhere/other.txt"), "other");
  fs::create_directories(source() + "/bound");
  BindMount again(source() + "/data", source() + "/again");
  BindMount bound(root_.file("elsewhere"), source() + "/bound");
  ASSERT_TRUE(again.mounted() && bound.mounted()) << strerror(errno);

  runBackup(false);

  EXPECT_EQ(readTextFile(copy("data/file.txt")), "data");
  EXPECT_FALSE(fs::exists(copy("again/file.txt")));
  EXPECT_FALSE(fs::exists(copy("bound/other.txt")));
  EXPECT_EQ(itemErrors(), 0);
}

// Temporary items of copies cut short: those in the source are not copied; those in the backup,
// files and folders, are removed by the next run.
TEST_F(EngineWalkTest, TemporaryLeftoversAreNeitherCopiedNorKept) {
  writeTextFile(source() + "/real.txt", "real");
  writeTextFile(source() + "/.stvtmp-0123456789abcdef", "partial in the source");
  fs::create_directories(copy(".stvtmp-00000000f01de400/inner"));
  writeTextFile(copy(".stvtmp-00000000f01de400/inner/piece"), "piece");
  writeTextFile(copy(".stvtmp-fedcba9876543210"), "partial in the backup");
  writeTextFile(copy("real.txt"), "stale");

  runBackup(false);

  EXPECT_EQ(readTextFile(copy("real.txt")), "real");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(copy("")))
    if (entry.path().filename().string().starts_with(".stvtmp-")) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(itemErrors(), 0);
}

// Nobody answers the deletion warning: nothing is deleted, the rest of the run is done, and the
// run says so: one item error whose log entry counts the withheld deletions.
TEST_F(EngineWalkTest, UnansweredDeletionWarningKeepsTheFilesAndEndsWithAWarning) {
  writeTextFile(source() + "/new.txt", "new");
  fs::create_directories(copy(""));
  for (int i = 0; i < 20; ++i) writeTextFile(copy("old" + std::to_string(i)), "old");

  runBackup(false);

  EXPECT_EQ(readTextFile(copy("new.txt")), "new");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(fs::exists(copy("old" + std::to_string(i)))) << i;
  EXPECT_EQ(itemErrors(), 1);
  std::optional<QarvError> withheld;
  for (const QarvError& error : loggedErrors())
    if (error.code() == QarvErrorDeletionsWithheld) withheld = error;
  ASSERT_TRUE(withheld);
  EXPECT_EQ(withheld->userInfo().at("deletedRight").integerOr(0), 20);
  EXPECT_NE(withheld->localizedFailureReason().find("20"), std::string::npos) << withheld->localizedFailureReason();
}

}  // namespace
