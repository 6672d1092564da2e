// Versioned backups run for real: the main controller drives the backup controller, the
// incremental comparison and the copy executor over real folders, with the engine's own
// statistics, messenger, alerts and filters. The trees left behind are checked: which version
// folders exist, which files share an inode with which, and what each version holds.

#include "QarvBackupScriptController.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "QarvBackupScript.h"
#include "QarvIncrementalVersions.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvMainController.h"
#include "QarvObjectActionCreateHardLinkRight.h"
#include "QarvObjectActionOverwriteHardLinkRight.h"
#include "QarvUsedScriptCopy.h"
#include "QarvVersionInProgressRecord.h"
#include "RunTestFactory.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = QarvIncrementalVersions::kMarkerName;

void writeFile(const fs::path& path, const std::string& text, int ageSeconds) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
}

struct stat statOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Every item below `root` whose name is one of the storage layer's temporary names.
std::vector<fs::path> leftovers(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().starts_with(".stvtmp-")) found.push_back(entry.path());
  return found;
}

// The large file the tests that interrupt a run while it copies one put in the source.
constexpr const char* kLargeName = "zz-large.bin";

// Whether a file is being written below `root`: an item with a temporary name is there, or the
// large file is (a version in progress takes new files straight under their own names).
bool writingBelow(const fs::path& root) {
  if (!leftovers(root).empty()) return true;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename() == kLargeName) return true;
  return false;
}

// What a tree holds: each item's path below `root` with its content ("/" for a folder, "-> " and
// the target for a symbolic link). The marker at the top of a version is left out.
std::map<std::string, std::string> contentsOf(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (relative == kMarker) continue;
    if (entry.is_symlink())
      found[relative] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      found[relative] = "/";
    else
      found[relative] = readTextFile(entry.path());
  }
  return found;
}

// The folder of the destination in which a file is being written.
fs::path folderBeingWritten(const fs::path& destination) {
  try {
    for (const fs::path& folder : fs::directory_iterator(destination))
      if (fs::is_directory(folder) && writingBelow(folder)) return folder;
  } catch (const fs::filesystem_error&) {
    // An item went away while it was looked at: the run is still at work.
  }
  return {};
}

// A file system mounted for one test (root only); unmounted when the object goes.
class ScopedMount {
 public:
  // Mounts with `mountArguments` at `where`; false when that is not possible here.
  bool mount(std::vector<std::string> mountArguments, const fs::path& where) {
    mountArguments.insert(mountArguments.begin(), "/bin/mount");
    return mountWith(std::move(mountArguments), where);
  }
  // The same with another mount command (a FUSE file system): `command` is completed with `where`.
  bool mountWith(std::vector<std::string> command, const fs::path& where) {
    command.push_back(where.string());
    if (::geteuid() != 0 || runCommand(command).exitStatus != 0) return false;
    where_ = where;
    return true;
  }
  ~ScopedMount() {
    if (!where_.empty()) runCommand({"/bin/umount", where_.string()});
  }

 private:
  fs::path where_;
};

using During = std::function<void(RunTestFactory&, const std::atomic<bool>& done)>;

class BackupControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(source());
    fs::create_directories(destination());
    fs::create_directories(ports());
  }

  fs::path source() const { return fs::path(dir_.path()) / "src"; }
  fs::path destination() const { return fs::path(dir_.path()) / "dst"; }
  fs::path ports() const { return fs::path(dir_.path()) / "ports"; }

  std::unique_ptr<QarvBackupScript> makeScript(const std::string& name = "Versions") {
    auto script = std::make_unique<QarvBackupScript>(name);
    script->addSource(std::make_unique<QarvLocalFileSystemObject>(source()));
    script->setDestination(std::make_unique<QarvLocalFileSystemObject>(destination()));
    script->setUid(getuid());
    script->setRunAsRoot(getuid() == 0);
    QarvBackupOptions& options = script->mutableBackupOptions();
    options.disableIncrementalBackup = false;
    options.incrementalBackupMode = QarvBackupOptions::kKeepNumberOfVersions;
    options.numberOfVersions = 10;
    script->saveAs(dir_.file(name + ".stovane"));
    return script;
  }

  // Runs the script to its end; `during` runs on its own thread while the run goes on, and
  // should return once `done` is set. Answers the error number that ended the run, 0 for success.
  int run(QarvBackupScript& script, const During& during = {}) {
    RunTestFactory factory(script, ports().string());
    QarvMainController controller(script, false, 0, factory, nullptr);
    std::atomic<bool> done{false};
    std::thread helper;
    if (during) helper = std::thread([&] { during(factory, done); });
    controller.run();
    done = true;
    if (helper.joinable()) helper.join();
    return factory.result;
  }

  int backup(const std::function<void(QarvBackupOptions&)>& tune = {}) {
    std::unique_ptr<QarvBackupScript> script = makeScript();
    if (tune) tune(script->mutableBackupOptions());
    return run(*script);
  }

  // The version folders, oldest first, as the file system shows them.
  std::vector<fs::path> versions() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(destination()))
      if (entry.is_directory() && !entry.is_symlink() && fs::exists(entry.path() / kMarker)) found.push_back(entry.path());
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return fs::last_write_time(a) < fs::last_write_time(b); });
    return found;
  }

  // Gives the version folders strictly increasing modification dates, oldest first.
  void ageVersions(const std::vector<fs::path>& oldestFirst) {
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const fs::path& version : oldestFirst) fs::last_write_time(version, when += std::chrono::minutes(1));
  }

  TestTempDir dir_;
};

TEST_F(BackupControllerTest, UnchangedFilesAreSharedAcrossVersionsAndOldVersionsKeepTheirContent) {
  writeFile(source() / "same.txt", "same", 3600);
  writeFile(source() / "sub/deep.txt", "deep", 3600);
  writeFile(source() / "changed.txt", "first", 3600);
  writeFile(source() / "gone.txt", "gone", 3600);
  ASSERT_EQ(backup(), 0);

  writeFile(source() / "changed.txt", "second", 1800);
  ASSERT_EQ(backup(), 0);

  fs::remove(source() / "gone.txt");
  ASSERT_EQ(backup(), 0);

  std::vector<fs::path> made = versions();
  ASSERT_EQ(made.size(), 3u);
  std::vector<fs::path> trees;
  for (const fs::path& version : made) trees.push_back(version / "src");

  for (const char* unchanged : {"same.txt", "sub/deep.txt"}) {
    struct stat first = statOf(trees[0] / unchanged);
    EXPECT_EQ(first.st_nlink, 3u) << unchanged;
    for (const fs::path& tree : trees) EXPECT_EQ(statOf(tree / unchanged).st_ino, first.st_ino) << tree / unchanged;
  }
  EXPECT_EQ(readTextFile(trees[0] / "changed.txt"), "first");
  EXPECT_EQ(readTextFile(trees[1] / "changed.txt"), "second");
  EXPECT_EQ(readTextFile(trees[2] / "changed.txt"), "second");
  EXPECT_NE(statOf(trees[0] / "changed.txt").st_ino, statOf(trees[1] / "changed.txt").st_ino);
  EXPECT_EQ(statOf(trees[1] / "changed.txt").st_ino, statOf(trees[2] / "changed.txt").st_ino);

  EXPECT_TRUE(fs::exists(trees[0] / "gone.txt"));
  EXPECT_TRUE(fs::exists(trees[1] / "gone.txt"));
  EXPECT_FALSE(fs::exists(trees[2] / "gone.txt"));
  EXPECT_TRUE(fs::exists(destination() / QarvUsedScriptCopy::kFileName));
  EXPECT_TRUE(leftovers(destination()).empty());
}

TEST_F(BackupControllerTest, RotationDeletesTheOldestAndRecyclesTheNext) {
  writeFile(source() / "kept.txt", "kept", 3600);
  writeFile(source() / "edited.txt", "old", 3600);
  // Enough files that removing the oldest version stays under the mass-deletion warning, which
  // nobody answers here (an unanswered warning keeps every version).
  for (int i = 0; i < 10; ++i) writeFile(source() / ("filler-" + std::to_string(i) + ".txt"), "filler", 3600);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(backup(), 0);
  std::vector<fs::path> four = versions();
  ASSERT_EQ(four.size(), 4u);
  ageVersions(four);
  // The recycled version holds something the source no longer has, and an outdated file.
  writeFile(four[1] / "src/stale.txt", "stale", 3600);
  const ino_t recycledFolder = statOf(four[1]).st_ino;
  writeFile(source() / "edited.txt", "new", 60);

  ASSERT_EQ(backup([](QarvBackupOptions& options) { options.numberOfVersions = 3; }), 0);

  std::vector<fs::path> now = versions();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_FALSE(fs::exists(four[0]));
  EXPECT_FALSE(fs::exists(four[1]));
  EXPECT_EQ(now[0], four[2]);
  EXPECT_EQ(now[1], four[3]);
  EXPECT_EQ(statOf(now[2]).st_ino, recycledFolder) << "the next oldest becomes the new version";
  EXPECT_FALSE(fs::exists(now[2] / "src/stale.txt"));
  EXPECT_EQ(readTextFile(now[2] / "src/edited.txt"), "new");
  EXPECT_EQ(readTextFile(now[1] / "src/edited.txt"), "old");
  EXPECT_EQ(statOf(now[2] / "src/kept.txt").st_ino, statOf(now[1] / "src/kept.txt").st_ino);
}

// When nobody confirms the mass-deletion warning, the version the rotation would remove stays;
// what the recycled version holds and the source does not is still removed from it, so the new
// version, marked, holds exactly its source.
TEST_F(BackupControllerTest, UnconfirmedDeletionsKeepOldVersionsAndTheNewOneWhole) {
  writeFile(source() / "only.txt", "only", 3600);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(backup(), 0);
  std::vector<fs::path> four = versions();
  ASSERT_EQ(four.size(), 4u);
  ageVersions(four);
  // Deleting these from the recycled version is most of what the run plans: the warning goes up.
  for (int i = 0; i < 5; ++i) writeFile(four[1] / "src" / ("stale-" + std::to_string(i)), "stale", 3600);

  ASSERT_EQ(backup([](QarvBackupOptions& options) { options.numberOfVersions = 3; }), 0);
  std::vector<fs::path> now = versions();
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[0], four[0]) << "the oldest, whose removal nobody confirmed, stays";
  EXPECT_FALSE(fs::exists(four[1])) << "the next one is recycled as the new version";
  EXPECT_EQ(contentsOf(now[3] / "src"), contentsOf(source()));
}

TEST_F(BackupControllerTest, ForeignBackupIsLeftAloneUnlessTheUserAgrees) {
  writeFile(source() / "a.txt", "a", 3600);
  {
    QarvBackupScript other("Somebody else's");
    other.addSource(std::make_unique<QarvLocalFileSystemObject>(dir_.file("elsewhere")));
    other.setDestination(std::make_unique<QarvLocalFileSystemObject>(destination()));
    other.saveAs((destination() / QarvUsedScriptCopy::kFileName).string());
  }
  const std::string foreign = readTextFile(destination() / QarvUsedScriptCopy::kFileName);

  // Nobody answers: the run ends with 30015 and the destination stays as it was.
  std::unique_ptr<QarvBackupScript> script = makeScript();
  EXPECT_EQ(run(*script), QarvErrorForeignBackupRefused);
  EXPECT_TRUE(versions().empty());
  EXPECT_EQ(readTextFile(destination() / QarvUsedScriptCopy::kFileName), foreign);

  // The user agrees: the run takes the destination over.
  EXPECT_EQ(run(*script,
                [](RunTestFactory& factory, const std::atomic<bool>& done) {
                  while (!done && !factory.ownAlerts().answerCurrentAlertIf(QarvAlertForeignBackup, 1))
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }),
            0);
  EXPECT_EQ(versions().size(), 1u);
  EXPECT_NE(readTextFile(destination() / QarvUsedScriptCopy::kFileName), foreign);
}

// A run stopped while it copies a large file removes the version it was writing, and only that
// one: a folder already bearing the run's date stamp is another version and stays untouched.
TEST_F(BackupControllerTest, StoppedRunRemovesOnlyItsPartialVersionAndTheNextRunIsComplete) {
  constexpr std::uintmax_t kLarge = 64 << 20;
  writeFile(source() / "a.txt", "a", 3600);
  ASSERT_EQ(backup(), 0);
  const fs::path first = versions().at(0);
  writeFile(source() / kLargeName, std::string(kLarge, 'x'), 60);

  // Folders already named like this run's date stamp, for the next seconds.
  std::vector<fs::path> clashes;
  for (int second = 0; second < 30; ++second) {
    fs::path clash = destination() / QarvIncrementalVersions::dateStamp(std::chrono::system_clock::now() +
                                                                        std::chrono::seconds(second));
    if (clash == first) continue;  // the first backup may have been made in this very second
    writeFile(clash / "mine.txt", "not the run's", 3600);
    clashes.push_back(clash);
  }

  std::unique_ptr<QarvBackupScript> script = makeScript();
  const int stopped = run(*script, [&](RunTestFactory&, const std::atomic<bool>& done) {
    // Stops once the large file is being written.
    while (!done) {
      for (const fs::path& version : fs::directory_iterator(destination()))
        if (fs::is_directory(version / "src") && writingBelow(version / "src")) {
          QarvMainController::sharedInstance()->stopNow();
          return;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(stopped, QarvErrorStoppedByUser);
  EXPECT_EQ(versions(), std::vector<fs::path>{first});
  for (const fs::path& clash : clashes) EXPECT_EQ(readTextFile(clash / "mine.txt"), "not the run's") << clash;
  auto entries = std::distance(fs::directory_iterator(destination()), fs::directory_iterator());
  EXPECT_EQ(entries, static_cast<long>(clashes.size() + 2)) << "the first version, the clashes and the script's copy";
  EXPECT_TRUE(leftovers(destination()).empty());

  ASSERT_EQ(backup(), 0);
  std::vector<fs::path> now = versions();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(fs::file_size(now[1] / "src" / kLargeName), kLarge);
  EXPECT_EQ(statOf(now[1] / "src/a.txt").st_ino, statOf(first / "src/a.txt").st_ino);
  for (const fs::path& clash : clashes) EXPECT_FALSE(fs::exists(clash / "src")) << clash;
}

// A run killed outright (a child process here, killed while it copies a large file) leaves its
// version unmarked, with its record; the next run removes that version and makes a whole one. A
// folder of the user's named like a version stays.
TEST_F(BackupControllerTest, KilledRunsUnfinishedVersionIsRemovedByTheNextRun) {
  constexpr std::uintmax_t kLarge = 64 << 20;
  writeFile(source() / "a.txt", "a", 3600);
  ASSERT_EQ(backup(), 0);
  const fs::path first = versions().at(0);
  writeFile(source() / kLargeName, std::string(kLarge, 'x'), 60);
  const fs::path lookalike = destination() / "2026-01-02 03-04-05";
  writeFile(lookalike / "src/mine.txt", "the user's", 3600);

  std::unique_ptr<QarvBackupScript> script = makeScript();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(run(*script));
  ASSERT_GT(child, 0);
  fs::path partial;
  int status = 0;
  for (int tries = 0; partial.empty() && tries < 60000 && ::waitpid(child, &status, WNOHANG) == 0; ++tries) {
    for (const fs::path& version : fs::directory_iterator(destination()))
      if (version != lookalike && fs::is_directory(version / "src") && writingBelow(version / "src"))
        partial = version;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(partial.empty()) << "the run ended before the large file was being copied";
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(fs::exists(partial / kMarker));
  ASSERT_TRUE(fs::exists(destination() / QarvVersionInProgressRecord::kFileName));

  ASSERT_EQ(backup(), 0);
  std::vector<fs::path> now = versions();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], first);
  EXPECT_EQ(fs::file_size(now[1] / "src" / kLargeName), kLarge);
  EXPECT_EQ(statOf(now[1] / "src/a.txt").st_ino, statOf(first / "src/a.txt").st_ino);
  auto entries = std::distance(fs::directory_iterator(destination()), fs::directory_iterator());
  EXPECT_EQ(entries, 4) << "the two versions, the user's folder and the script's copy";
  EXPECT_EQ(readTextFile(lookalike / "src/mine.txt"), "the user's");
  EXPECT_FALSE(fs::exists(destination() / QarvVersionInProgressRecord::kFileName));
  EXPECT_TRUE(leftovers(destination()).empty());
}

// Runs that recycle a version (three kept over four), stopped or killed while the recycled folder
// is being rewritten: every folder that holds the marker still equals the source of the run that
// made it, the old versions are all there but the one being rewritten (the oldest included,
// which goes only once the new version is marked), and the next run ends with three whole
// versions and nothing else.
TEST_F(BackupControllerTest, InterruptedRecyclingRunsLeaveOnlyWholeVersions) {
  constexpr std::uintmax_t kLarge = 64 << 20;
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    fs::remove_all(source());
    fs::remove_all(destination());
    fs::create_directories(destination());
    // Every version folder this test saw made, with the source of the run that made it.
    std::map<fs::path, std::map<std::string, std::string>> made;
    auto expectWholeVersions = [&](std::size_t count) {
      std::vector<fs::path> marked = versions();
      EXPECT_EQ(marked.size(), count);
      for (const fs::path& version : marked) {
        ASSERT_TRUE(made.contains(version)) << version << " is marked but no run finished it";
        EXPECT_EQ(contentsOf(version / "src"), made[version]) << version;
      }
    };
    auto completeRun = [&](int kept) {
      ASSERT_EQ(backup([kept](QarvBackupOptions& options) { options.numberOfVersions = kept; }), 0);
      made[versions().back()] = contentsOf(source());
    };
    writeFile(source() / "kept.txt", "kept", 3600);
    fs::create_symlink("kept.txt", source() / "link");
    for (int run = 1; run <= 4; ++run) {
      writeFile(source() / "aa-edited.txt", "run " + std::to_string(run), 3600 - run * 60);
      writeFile(source() / ("only-in-run-" + std::to_string(run)), "added", 3600);
      completeRun(10);
    }
    const std::vector<fs::path> four = versions();
    ASSERT_EQ(four.size(), 4u);

    writeFile(source() / "aa-edited.txt", "run 5", 60);
    writeFile(source() / kLargeName, std::string(kLarge, 'x'), 60);
    std::unique_ptr<QarvBackupScript> script = makeScript();
    script->mutableBackupOptions().numberOfVersions = 3;
    fs::path rewritten;
    if (!killed) {
      const int result = run(*script, [&](RunTestFactory&, const std::atomic<bool>& done) {
        while (!done && (rewritten = folderBeingWritten(destination())).empty())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!rewritten.empty()) QarvMainController::sharedInstance()->stopNow();
      });
      EXPECT_EQ(result, QarvErrorStoppedByUser);
    } else {
      const pid_t child = ::fork();
      if (child == 0) ::_exit(run(*script));
      ASSERT_GT(child, 0);
      int status = 0;
      while (::waitpid(child, &status, WNOHANG) == 0 && (rewritten = folderBeingWritten(destination())).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_FALSE(fs::exists(rewritten / kMarker));
      EXPECT_TRUE(fs::exists(destination() / QarvVersionInProgressRecord::kFileName));
    }
    ASSERT_FALSE(rewritten.empty()) << "the run ended before the large file was being copied";
    EXPECT_EQ(fs::exists(rewritten), killed) << "a stopped run removes the folder it was rewriting";
    expectWholeVersions(3);
    EXPECT_EQ(versions(), (std::vector<fs::path>{four[0], four[2], four[3]}));

    completeRun(3);
    expectWholeVersions(3);
    EXPECT_EQ(readTextFile(versions().back() / "src/aa-edited.txt"), "run 5");
    EXPECT_EQ(std::distance(fs::directory_iterator(destination()), fs::directory_iterator()), 4)
        << "three versions and the script's copy";
  }
}

TEST_F(BackupControllerTest, PruningForSpaceRemovesTheOldestVersionsButNeverTheLast) {
  ScopedMount small;
  if (!small.mount({"-t", "tmpfs", "-o", "size=4m", "tmpfs"}, destination()))
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
  auto pruning = [](QarvBackupOptions& options) {
    options.incrementalBackupMode = QarvBackupOptions::kKeepAllPruneWhenFull;
  };
  constexpr std::size_t kMiB = 1 << 20;
  writeFile(source() / "big.bin", std::string(3 * kMiB / 2, 'a'), 3000);
  ASSERT_EQ(backup(pruning), 0);
  writeFile(source() / "big.bin", std::string(3 * kMiB / 2, 'b'), 2000);
  ASSERT_EQ(backup(pruning), 0);
  const std::vector<fs::path> two = versions();
  ASSERT_EQ(two.size(), 2u);

  // Room for a third copy only once the oldest version is gone.
  writeFile(source() / "big.bin", std::string(3 * kMiB / 2, 'c'), 1000);
  ASSERT_EQ(backup(pruning), 0);
  const std::vector<fs::path> pruned = versions();
  ASSERT_EQ(pruned.size(), 2u);
  EXPECT_FALSE(fs::exists(two[0]));
  EXPECT_EQ(pruned[0], two[1]);
  EXPECT_EQ(readTextFile(pruned[1] / "src/big.bin").front(), 'c');

  // No pruning makes room for this one: the run fails and the newest version stays whole.
  writeFile(source() / "big.bin", std::string(7 * kMiB / 2, 'd'), 500);
  EXPECT_EQ(backup(pruning), QarvErrorNotEnoughSpace);
  EXPECT_EQ(versions(), std::vector<fs::path>{pruned[1]});
  EXPECT_EQ(fs::file_size(pruned[1] / "src/big.bin"), 3 * kMiB / 2);
}

TEST_F(BackupControllerTest, FileAtItsLinkLimitIsCopiedIntoTheNewVersion) {
  const std::string image = dir_.file("ext4.img");
  std::ofstream(image).close();
  fs::resize_file(image, 32 << 20);
  ScopedMount ext4;
  if (runCommand({"/sbin/mkfs.ext4", "-q", "-F", image}).exitStatus != 0 ||
      !ext4.mount({"-o", "loop", image}, destination()))
    GTEST_SKIP() << "an ext4 image cannot be mounted here (needs root and loop devices)";
  writeFile(source() / "popular.txt", "popular", 3600);
  ASSERT_EQ(backup(), 0);
  const fs::path linked = versions().at(0) / "src/popular.txt";
  // ext4 gives a file at most 65000 names: take all that are left.
  fs::create_directories(destination() / "names");
  for (int i = 0;; ++i) {
    if (::link(linked.c_str(), (destination() / "names" / std::to_string(i)).c_str()) == 0) continue;
    ASSERT_EQ(errno, EMLINK);
    break;
  }

  ASSERT_EQ(backup(), 0);
  const fs::path copied = versions().at(1) / "src/popular.txt";
  EXPECT_EQ(readTextFile(copied), "popular");
  EXPECT_NE(statOf(copied).st_ino, statOf(linked).st_ino);
  EXPECT_EQ(statOf(copied).st_nlink, 1u);
}

// vfat makes no hard links (linkat answers EPERM): the files a version shares with the previous
// one are copied into it instead, so every version holds every file.
TEST_F(BackupControllerTest, VersionsOnVfatHoldEveryFile) {
  const std::string image = dir_.file("vfat.img");
  std::ofstream(image).close();
  fs::resize_file(image, 32 << 20);
  ScopedMount vfat;
  // The kernel's vfat where it has one, else the FUSE one.
  if (runCommand({"/sbin/mkfs.vfat", image}).exitStatus != 0 ||
      (!vfat.mount({"-t", "vfat", "-o", "loop", image}, destination()) &&
       !vfat.mountWith({"/usr/bin/fusefat", "-o", "rw+", image}, destination())))
    GTEST_SKIP() << "a vfat image cannot be mounted here (needs root, mkfs.vfat, and loop devices or fusefat)";
  // Even seconds: vfat keeps modification times to two seconds, and these compare equal there.
  const auto whole = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now());
  auto writeOld = [&](const fs::path& path, const std::string& text) {
    writeFile(path, text, 0);
    fs::last_write_time(path, whole - std::chrono::seconds(3600 + whole.time_since_epoch().count() % 2));
  };
  writeOld(source() / "same.txt", "same");
  writeOld(source() / "sub/deep.txt", "deep");
  writeOld(source() / "changed.txt", "first");
  ASSERT_EQ(backup(), 0);
  writeFile(source() / "changed.txt", "second", 60);
  ASSERT_EQ(backup(), 0);

  const std::vector<fs::path> made = versions();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(contentsOf(made[1] / "src"), contentsOf(source()));
  EXPECT_EQ(readTextFile(made[0] / "src/changed.txt"), "first");
  EXPECT_EQ(readTextFile(made[0] / "src/same.txt"), "same");

  // The link actions themselves, whatever the comparison planned: a new link and a link over an
  // item both end as copies of the linked file.
  auto linked = QarvLocalFSObjectInfo::createWithPath((made[0] / "src/same.txt").string());
  fs::create_directories(destination() / "more");
  writeFile(destination() / "more/replaced.txt", "to be replaced", 60);
  auto folder = QarvLocalFSObjectInfo::createWithPath((destination() / "more").string());
  auto replaced = QarvLocalFSObjectInfo::createWithPath((destination() / "more/replaced.txt").string());
  QarvObjectActionCreateHardLinkRight link(linked.get(), folder.get(), std::nullopt);
  link.run();
  QarvObjectActionOverwriteHardLinkRight overwrite(linked.get(), replaced.get());
  overwrite.run();
  // The FUSE vfat refuses some attributes (10200): the item itself is copied all the same.
  for (const QarvObjectAction* action : {static_cast<QarvObjectAction*>(&link), static_cast<QarvObjectAction*>(&overwrite)})
    EXPECT_TRUE(!action->getError() || action->getError()->doesNotMeansThatItemIsNotCopied())
        << action->getError()->what();
  EXPECT_EQ(readTextFile(destination() / "more/same.txt"), "same");
  EXPECT_EQ(readTextFile(destination() / "more/replaced.txt"), "same");
}

// "Move": each source item copied without an error leaves the source, contents before their
// folders; an item that could not be copied stays, and so does the folder holding it.
TEST_F(BackupControllerTest, MoveDeletesWhatWasCopiedAndKeepsWhatWasNot) {
  writeFile(source() / "a.txt", "a", 3600);
  writeFile(source() / "sub/b.txt", "b", 3600);
  writeFile(source() / "clash", "a file", 3600);
  writeFile(destination() / "src/clash/inside.txt", "a folder where the file would go", 3600);
  std::unique_ptr<QarvBackupScript> script = makeScript();
  script->setDoNotDeleteAnything(true);
  script->mutableBackupOptions().disableIncrementalBackup = true;
  script->mutableBackupOptions().deleteSucessfullyCopiedItems = true;

  EXPECT_EQ(run(*script), 0);
  EXPECT_EQ(readTextFile(destination() / "src/a.txt"), "a");
  EXPECT_EQ(readTextFile(destination() / "src/sub/b.txt"), "b");
  EXPECT_FALSE(fs::exists(source() / "a.txt"));
  EXPECT_FALSE(fs::exists(source() / "sub"));
  EXPECT_EQ(readTextFile(source() / "clash"), "a file");
  EXPECT_TRUE(fs::exists(destination() / "src/clash/inside.txt"));
}

}  // namespace
