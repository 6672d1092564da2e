// The record of a version being made: a run that ended without finishing (a child process here)
// gets its folder removed by the next run only when that is a real, unmarked folder directly in
// the backup folder; a run that may still go on keeps its folder and record; a run clears only
// its own record.

#include "QarvVersionInProgressRecord.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "QarvIncrementalVersions.h"
#include "QarvLocalFSObjectInfo.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  writeTextFile(file.string(), contents);
}

// Records `versionName` from a process that then ends, as a killed run leaves it.
void recordByEndedRun(QarvFSObjectInfo* backupFolder, const std::string& versionName) {
  const pid_t child = ::fork();
  if (child == 0) {
    QarvVersionInProgressRecord(backupFolder).write(versionName);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

TEST(QarvVersionInProgressRecordTest, OnlyAnUnmarkedRealFolderLeftByAnEndedRunIsRemoved) {
  struct Case {
    const char* recorded;
    std::function<void(const fs::path& backup)> make;
    const char* checked;  // relative to the backup folder
    bool removed;
  };
  const Case cases[] = {
      {"2026-12-16 09-07-08", [](const fs::path& b) { put(b / "2026-12-16 09-07-08/src/half.txt", "ha"); },
       "2026-12-16 09-07-08", true},
      {"complete",
       [](const fs::path& b) { put(b / "complete" / QarvIncrementalVersions::kMarkerName, ""); },
       "complete", false},
      {"link",
       [](const fs::path& b) {
         put(b / "../elsewhere/data.txt", "kept");
         fs::create_directory_symlink(b / "../elsewhere", b / "link");
       },
       "../elsewhere/data.txt", false},
      {"../outside", [](const fs::path& b) { put(b / "../outside/data.txt", "kept"); },
       "../outside/data.txt", false},
      {"plain file", [](const fs::path& b) { put(b / "plain file", "kept"); }, "plain file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    TestTempDir dir;
    const fs::path backup = fs::path(dir.path()) / "backup";
    fs::create_directories(backup);
    c.make(backup);
    QarvLocalFSObjectInfo::Ref folder = QarvLocalFSObjectInfo::createWithPath(backup.string());
    recordByEndedRun(folder.get(), c.recorded);
    ASSERT_TRUE(fs::exists(backup / QarvVersionInProgressRecord::kFileName));

    QarvVersionInProgressRecord(folder.get()).removeLeftover();
    EXPECT_EQ(!fs::exists(fs::symlink_status(backup / c.checked)), c.removed);
    EXPECT_FALSE(fs::exists(backup / QarvVersionInProgressRecord::kFileName));
  }
}

TEST(QarvVersionInProgressRecordTest, ARunThatMayStillGoOnKeepsItsFolderAndOnlyItClearsItsRecord) {
  TestTempDir dir;
  const fs::path backup = dir.path();
  put(backup / "being made/src/half.txt", "ha");
  QarvLocalFSObjectInfo::Ref folder = QarvLocalFSObjectInfo::createWithPath(backup.string());
  QarvVersionInProgressRecord record(folder.get());
  record.write("being made");

  // This process lives: another run must not take its folder away.
  record.removeLeftover();
  EXPECT_TRUE(fs::exists(backup / "being made/src/half.txt"));
  ASSERT_TRUE(fs::exists(backup / QarvVersionInProgressRecord::kFileName));

  record.clear("another version");
  EXPECT_TRUE(fs::exists(backup / QarvVersionInProgressRecord::kFileName));
  record.clear("being made");
  EXPECT_FALSE(fs::exists(backup / QarvVersionInProgressRecord::kFileName));
  EXPECT_TRUE(fs::exists(backup / "being made/src/half.txt"));
}

}  // namespace
