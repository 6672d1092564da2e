#include "QarvObjectActionUpdateDirectoryDatabase.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "QarvFd.h"
#include "QarvSyncDatabase.h"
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
    const QarvFd folder(::open(right().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return QarvSyncDatabase::read(folder.get());
  }

  static struct stat statOf(const std::string& path) {
    struct stat st {};
    check(::lstat(path.c_str(), &st) == 0, "lstat " + path);
    return st;
  }

  TestTempDir dir;
};

TEST_F(UpdateDirectoryDatabaseTest, IdentifiesItselfAsAFolderUpdateThatRunsLast) {
  auto folder = QarvLocalFSObjectInfo::createWithPath(left());
  const QarvObjectActionUpdateDirectoryDatabase action(folder.get(), folder.get());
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

  const auto action = update();
  ASSERT_FALSE(action->getError()) << action->getError()->what();
  EXPECT_TRUE(action->rewroteDatabase());

  const QarvSyncDatabase db = database();
  ASSERT_TRUE(db.isPresent()) << db.absenceReason();
  EXPECT_EQ(db.size(), 4u);  // no record of the database file itself
  EXPECT_FALSE(db.find(QarvSyncDatabase::kFileName));
  ASSERT_TRUE(db.find("both") && db.find("only-left") && db.find("only-right") && db.find("sub"));
  EXPECT_EQ(db.find("both")->u32(QarvDBInfo::kLeftNode), static_cast<std::uint32_t>(statOf(left() + "/both").st_ino));
  EXPECT_EQ(db.find("both")->u32(QarvDBInfo::kRightNode), static_cast<std::uint32_t>(statOf(right() + "/both").st_ino));
  // A name on one side only: that side's node, 0 at the missing side.
  EXPECT_EQ(db.find("only-left")->u32(QarvDBInfo::kLeftNode),
            static_cast<std::uint32_t>(statOf(left() + "/only-left").st_ino));
  EXPECT_EQ(db.find("only-left")->u32(QarvDBInfo::kRightNode), 0u);
  EXPECT_EQ(db.find("only-right")->u32(QarvDBInfo::kLeftNode), 0u);
  EXPECT_EQ(db.find("only-right")->u64(QarvDBInfo::kDataLogicalSize), 1u);

  const struct stat file = statOf(dbPath());
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(file.st_uid, ::geteuid());
  EXPECT_EQ(statOf(right()).st_mtim.tv_sec, old.tv_sec);
  EXPECT_EQ(statOf(left()).st_mtim.tv_sec, old.tv_sec);
}

}  // namespace
