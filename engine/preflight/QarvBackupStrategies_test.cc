// The backup strategies run for real: one fixture holding every situation is compared and copied
// by each non-versioned mode through the real comparison and copy executor; the resulting trees
// are checked against a table of outcomes and, where a peer command does the same, against rsync.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QarvActionQueue.h"
#include "QarvCopyObject.h"
#include "QarvHardLinkRegistry.h"
#include "MessengerTestHelpers.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvPreflightFSBackup.h"
#include "QarvPreflightFSBackupDeletingInDest.h"
#include "QarvPreflightFSClone.h"
#include "QarvPreflightFSCloneWithoutDeletingDest.h"
#include "QarvUtilStatistics.h"
#include "StorageTestHelpers.h"
#include "TestRunControl.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text, int ageSeconds) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Source and destination holding every situation a backup meets.
void makeFixture(const fs::path& src, const fs::path& dst) {
  write(src / "same.txt", "same", 3600);
  write(src / "changed.txt", "new content", 60);
  write(src / "new.txt", "new", 60);
  write(src / "newer.txt", "older source", 7200);
  write(src / "clash", "a file in the source", 60);
  write(src / "folderclash/inside.txt", "inside", 60);
  write(src / "sub/deep/file.txt", "deep", 60);
  fs::create_symlink("same.txt", src / "link");
  fs::create_hard_link(src / "new.txt", src / "hardlink");
  fs::create_directories(dst);
  ASSERT_EQ(runCommand({"/usr/bin/cp", "-a", (src / "same.txt").string(), (dst / "same.txt").string()}).exitStatus, 0);
  write(dst / "changed.txt", "old content", 3600);
  write(dst / "newer.txt", "newer destination", 60);
  write(dst / "gone.txt", "gone from the source", 60);
  write(dst / "clash/kept.txt", "a folder in the destination", 60);
  write(dst / "folderclash", "a file in the destination", 60);
  write(dst / "destonly/x.txt", "only in the destination", 60);
}

template <class Strategy>
void runMode(const fs::path& src, const fs::path& dst) {
  QarvFSObjectInfoClearHardLinkCorrespondance();  // one run per process in the engine
  QarvUtilStatistics statistics;
  TestRunControl flags;
  QarvActionQueue queue;
  messenger_test::TestMessenger reporter(statistics);
  QarvPreflightContext context{queue, flags, &statistics,
                               [&](QarvObjectAction& action) { reporter->sendPreflightAction(action); }};
  context.createSourceSubfolders = false;
  auto source = QarvLocalFSObjectInfo::createWithPath(src.string());
  auto destination = QarvLocalFSObjectInfo::createWithPath(dst.string());
  Strategy preflight(source.get(), destination.get(), context);
  preflight.run();
  preflight.stopThreads();
  ASSERT_EQ(preflight.status(), 0);
  QarvCopyObject copy({queue, *reporter, *reporter, statistics, flags, QarvFSObjectRef(destination), nullptr, nullptr,
                       nullptr, ""});
  copy.run();
}

struct Outcome {
  bool goneKept;
  std::string newer;   // content of newer.txt afterwards
  bool clashIsFolder;  // the destination folder that clashes with a source file survives
  bool destOnlyKept;
};

class BackupModes : public ::testing::Test {
 protected:
  void SetUp() override { makeFixture(src(), dst()); }
  fs::path src() const { return fs::path(dir_.path()) / "src"; }
  fs::path dst() const { return fs::path(dir_.path()) / "dst"; }
  fs::path ref() const { return fs::path(dir_.path()) / "ref"; }

  void expect(const Outcome& outcome) {
    EXPECT_EQ(read(dst() / "new.txt"), "new");
    EXPECT_EQ(read(dst() / "changed.txt"), "new content");
    EXPECT_EQ(read(dst() / "sub/deep/file.txt"), "deep");
    EXPECT_EQ(read(dst() / "same.txt"), "same");
    EXPECT_TRUE(fs::is_symlink(dst() / "link"));
    EXPECT_EQ(fs::read_symlink(dst() / "link"), "same.txt");
    EXPECT_TRUE(fs::equivalent(dst() / "new.txt", dst() / "hardlink"));
    EXPECT_EQ(read(dst() / "folderclash/inside.txt"), "inside");
    EXPECT_EQ(fs::exists(dst() / "gone.txt"), outcome.goneKept);
    EXPECT_EQ(read(dst() / "newer.txt"), outcome.newer);
    EXPECT_EQ(fs::is_directory(dst() / "clash"), outcome.clashIsFolder);
    if (!outcome.clashIsFolder) {
      EXPECT_EQ(read(dst() / "clash"), "a file in the source");
    }
    EXPECT_EQ(fs::exists(dst() / "destonly/x.txt"), outcome.destOnlyKept);
  }

  // Our result equals what rsync makes of the same fixture with `options`.
  void expectSameAsRsync(const std::vector<std::string>& options) {
    fs::path fresh = fs::path(dir_.path()) / "fresh";
    makeFixture(fresh / "src", ref());
    std::vector<std::string> argv{"/usr/bin/rsync", "-aH"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(src().string() + "/");
    argv.push_back(ref().string() + "/");
    ASSERT_EQ(runCommand(argv).exitStatus, 0);
    CommandResult diff = runCommand({"/usr/bin/diff", "-r", "--no-dereference", dst().string(), ref().string()});
    EXPECT_EQ(diff.exitStatus, 0) << diff.out;
  }

  TestTempDir dir_;
};

TEST_F(BackupModes, BackupAddsAndUpdatesOnly) {
  runMode<QarvPreflightFSBackup>(src(), dst());
  expect({true, "newer destination", true, true});
}

TEST_F(BackupModes, BackupDeletingInDestRemovesWhatTheSourceLacks) {
  runMode<QarvPreflightFSBackupDeletingInDest>(src(), dst());
  expect({false, "newer destination", false, false});
}

TEST_F(BackupModes, CloneEqualsRsyncWithDelete) {
  runMode<QarvPreflightFSClone>(src(), dst());
  expect({false, "older source", false, false});
  expectSameAsRsync({"--delete"});
}

TEST_F(BackupModes, CloneWithoutDeletingKeepsDestinationOnlyItems) {
  runMode<QarvPreflightFSCloneWithoutDeletingDest>(src(), dst());
  expect({true, "older source", true, true});
}

// A source folder the run's user cannot list is not an empty one: a clone deletes nothing under
// its destination counterpart, and still brings the rest of the tree up to date.
TEST_F(BackupModes, CloneLeavesEverythingUnderAnUnreadableSourceFolder) {
  if (!storage_test::isRoot()) GTEST_SKIP() << "changing users needs root";
  write(src() / "locked/a.txt", "a", 60);
  write(dst() / "locked/a.txt", "a", 60);
  write(dst() / "locked/only-here.txt", "kept", 60);
  write(dst() / "locked/deeper/b.txt", "kept too", 60);
  runCommand({"/usr/bin/chown", "-R", "65534:65534", dir_.path()});
  storage_test::check(::chmod((src() / "locked").c_str(), 0000) == 0, "chmod");
  const std::string ran = storage_test::runAsNobody([&] {
    runMode<QarvPreflightFSClone>(src(), dst());
    return std::string("ran");
  });
  EXPECT_EQ(ran, "ran");
  EXPECT_EQ(read(dst() / "locked/only-here.txt"), "kept");
  EXPECT_EQ(read(dst() / "locked/deeper/b.txt"), "kept too");
  EXPECT_EQ(read(dst() / "locked/a.txt"), "a");
  expect({false, "older source", false, false});
}

}  // namespace
