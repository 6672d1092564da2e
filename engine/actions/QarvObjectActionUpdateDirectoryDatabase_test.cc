/*
 * Tests the database rewrite on real folders L and R in a temporary directory, with the file
 * stored in R. The fixture runs an action as the executor does, and reads the file back through a
 * descriptor opened on R. The tests cover each name's record, kept names that hold their old
 * state, a file left untouched when nothing changes, a symbolic link planted at the file's path,
 * exclusion by filters, and which failures end as errors on the action.
 */
#include "QarvObjectActionUpdateDirectoryDatabase.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "QarvBackupScript.h"
#include "QarvFd.h"
#include "QarvScriptNameException.h"
#include "QarvSyncDatabase.h"
#include "QarvUtilFilterController.h"
#include "ScopedEnv.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

using namespace storage_test;
namespace fs = std::filesystem;

namespace {

class UpdateDirectoryDatabaseTest : public ::testing::Test {
 public:
  UpdateDirectoryDatabaseTest() {
    fs::create_directory(left());
    fs::create_directory(right());
  }

  std::string left() const { return dir.file("L"); }
  std::string right() const { return dir.file("R"); }
  std::string dbPath() const { return right() + "/" + QarvSyncDatabase::kFileName; }

  // Runs an update of the pair L, R as the executor does: the action's error, if any, stays on it.
  std::unique_ptr<QarvObjectActionUpdateDirectoryDatabase> update(std::set<std::string> kept = {}) {
    auto leftFolder = QarvLocalFSObjectInfo::createWithPath(left());
    auto rightFolder = QarvLocalFSObjectInfo::createWithPath(right());
    auto action = std::make_unique<QarvObjectActionUpdateDirectoryDatabase>(leftFolder.get(), rightFolder.get());
    action->keepRecordsOf(std::move(kept));
    action->run();
    return action;
  }

  QarvSyncDatabase database() const {
    // read takes a descriptor of the folder that holds the file, opened read-only as a directory.
    const QarvFd folder(::open(right().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return QarvSyncDatabase::read(folder.get());
  }

  static struct stat statOf(const std::string& path) {
    struct stat st {};
    // lstat describes a link at the path itself, not its target.
    check(::lstat(path.c_str(), &st) == 0, "lstat " + path);
    return st;
  }

  TestTempDir dir;
};

TEST_F(UpdateDirectoryDatabaseTest, IdentifiesItselfAsAFolderUpdateThatRunsLast) {
  auto folder = QarvLocalFSObjectInfo::createWithPath(left());
  // The same folder on both sides is enough here, since nothing runs.
  const QarvObjectActionUpdateDirectoryDatabase action(folder.get(), folder.get());
  // It keeps the type, weight, message and statistics flag of the folder update; only its tag name
  // differs.
  EXPECT_EQ(action.getTypeId(), QarvActionTypeSetDirInfo);
  EXPECT_EQ(action.weight(), QarvActionWeightFolderUpdate);
  EXPECT_EQ(action.getActionAttributedStringFileName(), "UpdateFldrInfoSync");
  EXPECT_EQ(action.copyDisplayedMessage(), "Update \"%2$@\" informations");
  EXPECT_FALSE(action.shouldCountInStats());
}

TEST_F(UpdateDirectoryDatabaseTest, RecordsEveryNameOfThePairFromWhatIsOnDisk) {
  writeFile(left() + "/both", "same");
  writeFile(right() + "/both", "same");
  writeFile(left() + "/only-left", "l");
  writeFile(right() + "/only-right", "r");
  fs::create_directory(left() + "/sub");
  // Dates of the right folder as the comparison saw them; writing the file must not move them.
  const timespec old{1'600'000'000, 0};
  setTimes(right(), old, old);
  setTimes(left(), old, old);

  // No kept names, so every name of the pair gets a fresh record.
  const auto action = update();
  ASSERT_FALSE(action->getError()) << action->getError()->what();
  EXPECT_TRUE(action->rewroteDatabase());

  const QarvSyncDatabase db = database();
  ASSERT_TRUE(db.isPresent()) << db.absenceReason();
  EXPECT_EQ(db.size(), 4u);  // no record of the database file itself
  EXPECT_FALSE(db.find(QarvSyncDatabase::kFileName));
  ASSERT_TRUE(db.find("both") && db.find("only-left") && db.find("only-right") && db.find("sub"));
  // Node numbers are stored as 32 bits, so st_ino is cut to 32 bits before comparing.
  EXPECT_EQ(db.find("both")->u32(QarvDBInfo::kLeftNode), static_cast<std::uint32_t>(statOf(left() + "/both").st_ino));
  EXPECT_EQ(db.find("both")->u32(QarvDBInfo::kRightNode), static_cast<std::uint32_t>(statOf(right() + "/both").st_ino));
  // A name on one side only: that side's node, 0 at the missing side.
  EXPECT_EQ(db.find("only-left")->u32(QarvDBInfo::kLeftNode),
            static_cast<std::uint32_t>(statOf(left() + "/only-left").st_ino));
  EXPECT_EQ(db.find("only-left")->u32(QarvDBInfo::kRightNode), 0u);
  EXPECT_EQ(db.find("only-right")->u32(QarvDBInfo::kLeftNode), 0u);
  // The record carries the data size of the side that holds the item; only-right holds the single
  // byte "r".
  EXPECT_EQ(db.find("only-right")->u64(QarvDBInfo::kDataLogicalSize), 1u);

  const struct stat file = statOf(dbPath());
  // The file is created private to the effective user: mode 0600, owned by that user.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_uid, ::geteuid());
  // Both folders keep the seconds set before the run, because their dates are put back after
  // writing.
  EXPECT_EQ(statOf(right()).st_mtim.tv_sec, old.tv_sec);
  EXPECT_EQ(statOf(left()).st_mtim.tv_sec, old.tv_sec);
}

TEST_F(UpdateDirectoryDatabaseTest, KeptNamesHoldTheirPreviousRecordOrItsAbsence) {
  for (const char* name : {"copied", "failed-known", "failed-new"}) writeFile(left() + "/" + name, "new content");
  writeFile(right() + "/copied", "new content");
  {
    // A previous file whose records are all bytes of 7, so a record that was kept can be told
    // apart from one that was rebuilt.
    QarvSyncDatabase previous;
    QarvDBInfo recorded;
    recorded.bytes.fill(7);
    ASSERT_TRUE(previous.set("failed-known", recorded));
    ASSERT_TRUE(previous.set("copied", recorded));
    ASSERT_TRUE(previous.set("gone-but-kept", recorded));
    const QarvFd folder(::open(right().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    previous.write(folder.get());
  }

  // failed-known has a record, failed-new has none, and gone-but-kept exists on neither side; all
  // three keep that state. copied is not kept, so it is rebuilt from disk.
  const auto action = update({"failed-known", "failed-new", "gone-but-kept"});
  ASSERT_FALSE(action->getError()) << action->getError()->what();

  const QarvSyncDatabase db = database();
  QarvDBInfo recorded;
  recorded.bytes.fill(7);
  ASSERT_TRUE(db.find("failed-known") && db.find("copied") && db.find("gone-but-kept"));
  EXPECT_EQ(*db.find("failed-known"), recorded);
  EXPECT_EQ(*db.find("gone-but-kept"), recorded);
  EXPECT_NE(*db.find("copied"), recorded) << "a name the run did synchronise gets its new record";
  EXPECT_FALSE(db.find("failed-new")) << "a name never synchronised stays without a record";
}

TEST_F(UpdateDirectoryDatabaseTest, UnchangedRecordsLeaveTheFileAsItWas) {
  writeFile(left() + "/a", "a");
  writeFile(right() + "/a", "a");
  ASSERT_FALSE(update()->getError());
  // Taken after a first update that created the file.
  const struct stat before = statOf(dbPath());

  const auto again = update();
  ASSERT_FALSE(again->getError()) << again->getError()->what();
  EXPECT_FALSE(again->rewroteDatabase());
  const struct stat after = statOf(dbPath());
  // Same inode and modification time, so the file was neither replaced nor written.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // A change of one name rewrites it.
  writeFile(right() + "/b", "b");
  EXPECT_TRUE(update()->rewroteDatabase());
  // A new inode shows the file was replaced rather than written in place.
  EXPECT_NE(statOf(dbPath()).st_ino, before.st_ino);
}

TEST_F(UpdateDirectoryDatabaseTest, APlantedSymbolicLinkIsReplacedAndItsTargetLeftAlone) {
  writeFile(dir.file("precious"), "precious", 0644);
  // A link planted at the database path that points to a file outside the pair.
  fs::create_symlink(dir.file("precious"), dbPath());
  writeFile(left() + "/a", "a");

  const auto action = update();
  ASSERT_FALSE(action->getError()) << action->getError()->what();
  EXPECT_TRUE(action->rewroteDatabase());
  // The target keeps its content and the path now holds a regular file, so the link itself was
  // replaced.
  EXPECT_EQ(readFile(dir.file("precious")), "precious");
  EXPECT_TRUE(S_ISREG(statOf(dbPath()).st_mode));
  ASSERT_TRUE(database().find("a"));
}

TEST_F(UpdateDirectoryDatabaseTest, ItemsTheRunsFiltersLeaveOutGetNoRecord) {
  ScopedEnv dataDir;
  dataDir.set("STOVANE_DATA_DIR", sourceFile("engine/filters/data"));
  QarvBackupScript script("filters");
  script.mutableExceptionsOptions().exceptionsTable.push_back(
      std::make_unique<QarvScriptNameException>(QarvScriptException::kContains, std::optional<std::string>("tmp")));
  // While this controller exists, the action's filter test leaves out names containing tmp on
  // either side.
  const QarvUtilFilterController filters(script);
  writeFile(left() + "/kept", "x");
  writeFile(right() + "/kept", "x");
  writeFile(left() + "/notes.tmp", "x");
  writeFile(right() + "/other.tmp", "x");

  const auto action = update();
  ASSERT_FALSE(action->getError()) << action->getError()->what();
  const QarvSyncDatabase db = database();
  // Only kept remains: notes.tmp on the left and other.tmp on the right are both left out.
  EXPECT_EQ(db.size(), 1u);
  EXPECT_TRUE(db.find("kept"));
}

TEST_F(UpdateDirectoryDatabaseTest, ErrorsStayOnTheAction) {
  // A name that cannot be a key of the file: 12000, and the other names are still recorded.
  writeFile(left() + "/bad\xFF", "x");
  writeFile(left() + "/good", "x");
  // The action still writes the file, then throws 12000 for the name it could not key.
  const auto unkeyable = update();
  ASSERT_TRUE(unkeyable->getError());
  EXPECT_EQ(unkeyable->getError()->getQarvErrorCode(), QarvErrorCompareFailed);
  EXPECT_TRUE(database().find("good"));
  // The invalid name gets no record, so good is the only one.
  EXPECT_EQ(database().size(), 1u);

  // Both folders deleted by the run: nothing to keep, and no error.
  const auto leftFolder = QarvLocalFSObjectInfo::createWithPath(left());
  const auto rightFolder = QarvLocalFSObjectInfo::createWithPath(right());
  fs::remove_all(left());
  fs::remove_all(right());
  QarvObjectActionUpdateDirectoryDatabase deleted(leftFolder.get(), rightFolder.get());
  deleted.run();
  // No error is recorded even though neither folder is left.
  EXPECT_FALSE(deleted.getError()) << deleted.getError()->what();

  // Two empty folders: nothing to record, 10500, no file.
  fs::create_directory(left());
  fs::create_directory(right());
  const auto empty = update();
  ASSERT_TRUE(empty->getError());
  // Nothing to record ends as QarvErrorSyncDatabaseNotWritten (10500), and no file is created.
  EXPECT_EQ(empty->getError()->getQarvErrorCode(), QarvErrorSyncDatabaseNotWritten);
  EXPECT_FALSE(fs::exists(dbPath()));
}

}  // namespace
