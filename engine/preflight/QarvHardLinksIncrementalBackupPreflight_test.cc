// The versioned comparison run for real against a previous version the run's user cannot
// entirely read: the new version is built by the real comparison and copy executor.

#include "QarvHardLinksIncrementalBackupPreflight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "QarvLocalFSObjectInfo.h"
#include "QarvObjectActionUnknown.h"
#include "PreflightTestRun.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A previous-version folder that cannot be listed is not a reason to leave its source folder out
// of the new version: the source folder is compared with nothing there and copied whole, and the
// listing failure is reported. Unchanged files elsewhere are still linked.
TEST(IncrementalPreflight, UnreadablePreviousFolderIsReportedAndItsSourceCopiedWhole) {
  if (!storage_test::isRoot()) GTEST_SKIP() << "changing users needs root";
  TestTempDir dir;
  const fs::path src = fs::path(dir.path()) / "src";
  const fs::path previous = fs::path(dir.path()) / "previous";
  const fs::path version = fs::path(dir.path()) / "version";
  write(src / "a.txt", "a");
  write(src / "sub/b.txt", "b");
  write(src / "sub/deeper/c.txt", "c");
  ASSERT_EQ(runCommand({"/usr/bin/cp", "-a", src.string(), previous.string()}).exitStatus, 0);
  fs::create_directories(version);
  runCommand({"/usr/bin/chown", "-R", "65534:65534", dir.path()});
  storage_test::check(::chmod((previous / "sub").c_str(), 0000) == 0, "chmod");

  const std::string answer = storage_test::runAsNobody([&] {
    PreflightTestRun run;
    auto source = QarvLocalFSObjectInfo::createWithPath(src.string());
    auto previousVersion = QarvLocalFSObjectInfo::createWithPath(previous.string());
    auto written = QarvLocalFSObjectInfo::createWithPath(version.string());
    QarvHardLinksIncrementalBackupPreflight preflight(source.get(), previousVersion.get(), written.get(), run.context);
    preflight.run();
    preflight.stopThreads();
    if (preflight.status() != 0) return std::string("comparison failed");
    std::string reported;
    for (QarvObjectAction* action : run.queue.snapshot())
      if (dynamic_cast<QarvObjectActionUnknown*>(action)) reported += action->getInfoRight()->getName() + ";";
    run.copyInto(QarvFSObjectRef(written));
    return reported;
  });
  EXPECT_EQ(answer, "sub;");
  EXPECT_EQ(readTextFile(version / "sub/b.txt"), "b");
  EXPECT_EQ(readTextFile(version / "sub/deeper/c.txt"), "c");
  struct stat linked {}, original {};
  ASSERT_EQ(::stat((version / "a.txt").c_str(), &linked), 0);
  ASSERT_EQ(::stat((previous / "a.txt").c_str(), &original), 0);
  EXPECT_EQ(linked.st_ino, original.st_ino) << "an unchanged readable file is still linked";
}

}  // namespace
