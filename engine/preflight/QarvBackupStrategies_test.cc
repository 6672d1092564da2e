// The backup strategies run for real: one fixture holding every situation is compared and copied
// by each non-versioned mode through the real comparison and copy executor; the resulting trees
// are checked against a table of outcomes and, where a peer command does the same, against rsync.

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "PreflightTestRun.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvPreflightFSBackup.h"
#include "QarvPreflightFSBackupDeletingInDest.h"
#include "QarvPreflightFSClone.h"
#include "QarvPreflightFSCloneWithoutDeletingDest.h"
#include "QarvStorageSettings.h"
#include "StorageTestHelpers.h"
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
  PreflightTestRun run;
  auto source = QarvLocalFSObjectInfo::createWithPath(src.string());
  auto destination = QarvLocalFSObjectInfo::createWithPath(dst.string());
  Strategy preflight(source.get(), destination.get(), run.context);
  preflight.run();
  preflight.stopThreads();
  ASSERT_EQ(preflight.status(), 0);
  run.copyInto(QarvFSObjectRef(destination));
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

// What rsync would still change to make `dst` like `src`, owners aside: nothing when the copy is
// faithful.
std::string rsyncChanges(const fs::path& src, const fs::path& dst) {
  const CommandResult rsync = runCommand({"/usr/bin/rsync", "-aHAXn", "--itemize-changes", "--delete", "--no-o",
                                          "--no-g", src.string() + "/", dst.string() + "/"});
  return rsync.exitStatus == 0 ? rsync.out : "rsync failed: " + rsync.err;
}

void setAccessList(const fs::path& path, acl_type_t type, const char* text) {
  acl_t acl = ::acl_from_text(text);
  storage_test::check(acl && ::acl_set_file(path.c_str(), type, acl) == 0, "acl_set_file " + path.string());
  ::acl_free(acl);
}

// A user's backup keeps everything but owners: the exact modes of files and folders (folders the
// owner may not write into or not even search included), access lists, user attributes, hard
// links, holes and symbolic links. Then each change made at the source without touching a
// modification time, and a same-size change one second after the last run, reach the copy.
TEST_F(BackupModes, AUserBackupKeepsEveryMetadataButOwnersAndCopiesEachChange) {
  if (!storage_test::isRoot()) GTEST_SKIP() << "changing users needs root";
  const fs::path s = fs::path(dir_.path()) / "user-src", d = fs::path(dir_.path()) / "user-dst";
  write(s / "plain", "plain content", 7200);
  write(s / "readonly", "read only", 7200);
  write(s / "private", "private", 7200);
  write(s / "acl", "with an access list", 7200);
  write(s / "onesec", "aaaa", 7200);
  write(s / "hard1", "linked", 7200);
  write(s / "f0700/inside", "inside", 7200);
  write(s / "f0500/kept", "kept", 7200);
  write(s / "f0500/deep/file", "deep", 7200);
  fs::create_directories(s / "f0444");
  fs::create_directories(s / "f0640");
  fs::create_hard_link(s / "hard1", s / "hard2");
  fs::create_hard_link(s / "hard1", s / "f0700/hard3");
  fs::create_symlink("plain", s / "link");
  fs::create_symlink("nowhere/at/all", s / "dangling");
  {
    const int fd = ::open((s / "sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    storage_test::check(fd >= 0 && ::pwrite(fd, "a", 1, 0) == 1 && ::pwrite(fd, "b", 1, 3 << 20) == 1 &&
                            ::ftruncate(fd, 8 << 20) == 0,
                        "sparse");
    ::close(fd);
  }
  storage_test::setXattr(s / "plain", "user.note", "first");
  storage_test::setXattr(s / "private", "user.gone", "soon");
  setAccessList(s / "acl", ACL_TYPE_ACCESS, "u::rw-,u:1234:rw-,g::r--,m::rw-,o::---");
  setAccessList(s / "f0700", ACL_TYPE_DEFAULT, "u::rwx,u:1234:r-x,g::r-x,m::r-x,o::---");
  for (auto [name, mode] : std::initializer_list<std::pair<const char*, mode_t>>{
           {"plain", 0640}, {"readonly", 0444}, {"private", 0600}, {"f0500/deep", 0500}, {"f0500", 0500},
           {"f0700", 0700}, {"f0444", 0444}, {"f0640", 0640}})
    storage_test::check(::chmod((s / name).c_str(), mode) == 0, "chmod");
  fs::create_directories(d);
  runCommand({"/usr/bin/chown", "-R", "65534:65534", dir_.path()});
  const timespec old{::time(nullptr) - 3600, 500};
  for (const char* folder : {"f0500/deep", "f0500", "f0700", "f0444", "f0640", ""})
    storage_test::setTimes(s / folder, old, old);

  auto backupAsNobody = [&] {
    return storage_test::runAsNobody([&] {
      QarvStorageSettings::shared() = QarvStorageSettings();
      QarvLocalFSObjectInfo::createWithPath(s)->optimizeCopySettings(false);
      QarvLocalFSObjectInfo::createWithPath(d)->optimizeCopySettings(true);
      runMode<QarvPreflightFSClone>(s, d);
      return std::string("ran");
    });
  };
  ASSERT_EQ(backupAsNobody(), "ran");
  EXPECT_EQ(rsyncChanges(s, d), "");
  struct stat sparse;
  ASSERT_EQ(::stat((d / "sparse").c_str(), &sparse), 0);
  EXPECT_LT(sparse.st_blocks * 512, sparse.st_size / 2) << "holes were filled";
  EXPECT_TRUE(storage_test::temporaryLeftovers(d).empty());

  // Changes that leave every modification time as it was, and a rewrite one second later.
  storage_test::check(::chmod((s / "plain").c_str(), 0600) == 0, "chmod");
  storage_test::check(::chmod((s / "f0700").c_str(), 0750) == 0, "chmod");
  setAccessList(s / "acl", ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,m::rw-,o::---");
  storage_test::setXattr(s / "plain", "user.note", "second");
  storage_test::check(::removexattr((s / "private").c_str(), "user.gone") == 0, "removexattr");
  struct stat before;
  ASSERT_EQ(::stat((s / "onesec").c_str(), &before), 0);
  std::ofstream(s / "onesec") << "bbbb";
  const timespec oneSecondLater{before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec};
  storage_test::setTimes(s / "onesec", oneSecondLater, oneSecondLater);
  ASSERT_FALSE(rsyncChanges(s, d).empty());

  ASSERT_EQ(backupAsNobody(), "ran");
  EXPECT_EQ(rsyncChanges(s, d), "");
  EXPECT_EQ(read(d / "onesec"), "bbbb");
  struct stat plain;
  ASSERT_EQ(::stat((d / "plain").c_str(), &plain), 0);
  EXPECT_EQ(plain.st_mode & 07777, 0600u);
}

}  // namespace

// A tree wider than the folders the walk lets wait for listing, with folders larger together than
// the listed items it lets wait for comparison: both bounds hold the walk back, and it still
// compares every item once and finds an exact copy unchanged.
TEST(BoundedWalk, ATreePastBothQueueBoundsIsComparedWhole) {
  TestTempDir dir;
  const fs::path src = fs::path(dir.path()) / "src", dst = fs::path(dir.path()) / "dst";
  constexpr int kWideFolders = 1100, kLargeFolders = 2, kFilesPerLargeFolder = 4200;
  for (int i = 0; i < kWideFolders; ++i) {
    fs::create_directories(src / ("wide" + std::to_string(i)));
    std::ofstream(src / ("wide" + std::to_string(i)) / "file") << i;
  }
  for (int i = 0; i < kLargeFolders; ++i) {
    fs::create_directories(src / ("large" + std::to_string(i)));
    for (int j = 0; j < kFilesPerLargeFolder; ++j)
      std::ofstream(src / ("large" + std::to_string(i)) / ("file" + std::to_string(j))) << j;
  }
  ASSERT_EQ(runCommand({"/usr/bin/cp", "-a", src.string(), dst.string()}).exitStatus, 0);

  PreflightTestRun run;
  auto source = QarvLocalFSObjectInfo::createWithPath(src.string());
  auto destination = QarvLocalFSObjectInfo::createWithPath(dst.string());
  QarvPreflightFSClone preflight(source.get(), destination.get(), run.context);
  preflight.run();
  preflight.stopThreads();
  EXPECT_EQ(preflight.status(), 0);
  EXPECT_EQ(run.statistics.numberOfScannedDirectories(), static_cast<std::uint32_t>(kWideFolders + kLargeFolders));
  EXPECT_EQ(run.statistics.numberOfScannedFiles(),
            static_cast<std::uint32_t>(kWideFolders + kLargeFolders * kFilesPerLargeFolder));
  EXPECT_EQ(run.queue.size(), 0u);
}
