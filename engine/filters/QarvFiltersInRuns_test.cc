// Filter rules acting in real backups: the script's rules, the system's exclusions and the readability
// of items as the run's user sees it, through the engine's own filter controller, script controller,
// comparison and copy executor on real folders, driven in the order the main controller drives them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "MessengerTestHelpers.h"
#include "QarvBackupScript.h"
#include "QarvBackupScriptController.h"
#include "QarvHardLinkRegistry.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvScriptKindException.h"
#include "QarvScriptNameException.h"
#include "QarvUtilFilterController.h"
#include "QarvUtilStatistics.h"
#include "ScopedEnv.h"
#include "StorageTestHelpers.h"
#include "TestRunControl.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// One backup of `script` through the engine's parts; answers the number of errors its statistics count.
std::uint32_t runBackup(QarvBackupScript& script) {
  QarvFSObjectInfoClearHardLinkCorrespondance();  // one run per process in the engine
  QarvUtilStatistics statistics;
  messenger_test::TestMessenger messenger(statistics);
  TestRunControl control;
  QarvUtilFilterController filters(script);
  QarvBackupScriptController controller(script, false, {control, statistics, *messenger, nullptr});
  messenger->setActionQueue(&controller.actionQueue());
  QarvRunScriptController::PreflightQueue preflights;
  controller.prepare(preflights);
  filters.prepareDMGFilter();
  for (auto& preflight : preflights) {
    preflight->run();
    preflight->stopThreads();
  }
  messenger->waitForAllActionsToBeProcessed();
  controller.preflightEnded();
  controller.prepareCopyPhase()->run();
  messenger->waitForAllActionsToBeProcessed();
  return statistics.errorDoneOnFile().total() + statistics.errorDoneOnDirectories().total();
}

// Every item below `root`, as paths relative to it; the copy of the script a backup leaves is not listed.
std::set<std::string> treeOf(const fs::path& root) {
  std::set<std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (!relative.starts_with(".ZelkBackupScript")) items.insert(relative);
  }
  return items;
}

void writeFiles(const fs::path& root, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    fs::create_directories((root / name).parent_path());
    writeTextFile((root / name).string(), name);
  }
}

class FiltersInRuns : public ::testing::Test {
 protected:
  FiltersInRuns() {
    env.set("STOVANE_DATA_DIR", sourceFile("engine/filters/data"));
    fs::create_directories(src());
    fs::create_directories(dst());
  }

  fs::path src() const { return fs::path(dir.path()) / "src"; }
  fs::path dst() const { return fs::path(dir.path()) / "dst"; }

  // Makes `into` a backup of src into dst itself; `deletes` follows deletions, `overwrite` makes it a clone.
  QarvBackupScript& backup(bool deletes, bool overwrite, QarvBackupScript* into = nullptr) {
    QarvBackupScript& made = into ? *into : script;
    made.addSource(std::make_unique<QarvLocalFileSystemObject>(src().string()));
    made.setDestination(std::make_unique<QarvLocalFileSystemObject>(dst().string()));
    made.setDoNotDeleteAnything(!deletes);
    made.mutableBackupOptions().backupToDestinationRoot = true;
    made.mutableBackupOptions().overwriteDestination = overwrite;
    return made;
  }
  void addRule(std::unique_ptr<QarvScriptException> rule, QarvBackupScript* into = nullptr) {
    (into ? *into : script).mutableExceptionsOptions().exceptionsTable.push_back(std::move(rule));
  }

  ScopedEnv env;
  TestTempDir dir;
  QarvBackupScript script{"filtered"};
};

TEST_F(FiltersInRuns, FourModesDecideWhatABackupCopies) {
  writeFiles(src(), {"a.txt", "photo.jpg", "tmpnotes.txt", "tmp.jpg", "docs/inner.jpg", "docs/inner.txt",
                     "tmpdir/x.jpg"});
  struct Mode {
    bool all, leaveOut;
    std::set<std::string> copied;
  };
  const Mode modes[] = {
      // Any rule leaves out: "tmp" names and images go, with everything in tmpdir.
      {false, true, {"a.txt", "docs", "docs/inner.txt"}},
      // Any rule keeps: plain folders pass the image rule and are walked for their images.
      {false, false, {"photo.jpg", "tmpnotes.txt", "tmp.jpg", "docs", "docs/inner.jpg", "tmpdir", "tmpdir/x.jpg"}},
      // All rules leave out: only an image whose name holds "tmp".
      {true, true,
       {"a.txt", "photo.jpg", "tmpnotes.txt", "docs", "docs/inner.jpg", "docs/inner.txt", "tmpdir", "tmpdir/x.jpg"}},
      // All rules keep: only such images, and folders whose names hold "tmp" (the kind rule skips folders).
      {true, false, {"tmp.jpg", "tmpdir"}},
  };
  for (const Mode& mode : modes) {
    fs::remove_all(dst());
    fs::create_directories(dst());
    QarvBackupScript run("mode");
    backup(false, false, &run);
    addRule(std::make_unique<QarvScriptNameException>(QarvScriptException::kContains, "tmp"), &run);
    addRule(std::make_unique<QarvScriptKindException>(QarvScriptException::kEquals, 3, std::nullopt), &run);
    run.mutableExceptionsOptions().allCretariasRequired = mode.all;
    run.mutableExceptionsOptions().doNoCopyExceptions = mode.leaveOut;
    EXPECT_EQ(runBackup(run), 0u) << "all=" << mode.all << " leaveOut=" << mode.leaveOut;
    EXPECT_EQ(treeOf(dst()), mode.copied) << "all=" << mode.all << " leaveOut=" << mode.leaveOut;
  }
}

TEST_F(FiltersInRuns, RulesMatchingARootsNameStillLetTheRunCopy) {
  // The destination itself is named like the rule: only items below the roots are judged.
  const fs::path tmpDestination = fs::path(dir.path()) / "tmp-backup";
  fs::create_directories(tmpDestination);
  writeFiles(src(), {"kept.txt", "tmp.log"});
  QarvBackupScript& run = backup(false, false);
  run.setDestination(std::make_unique<QarvLocalFileSystemObject>(tmpDestination.string()));
  addRule(std::make_unique<QarvScriptNameException>(QarvScriptException::kContains, "tmp"));
  for (int pass = 0; pass < 2; ++pass) {
    writeTextFile((src() / "kept.txt").string(), "pass " + std::to_string(pass));
    // The first version an hour old, so that the second one is newer.
    if (pass == 0) fs::last_write_time(src() / "kept.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(runBackup(run), 0u);
    EXPECT_EQ(treeOf(tmpDestination), std::set<std::string>{"kept.txt"}) << pass;
    EXPECT_EQ(readTextFile((tmpDestination / "kept.txt").string()), "pass " + std::to_string(pass));
  }
}

TEST_F(FiltersInRuns, LeftOutDestinationItemsAndOwnFilesAreNeverDeleted) {
  // Without the default list file this system's own files are still left out.
  TestTempDir noLists;
  env.set("STOVANE_DATA_DIR", noLists.path());
  // Enough files that the few deletions stay under the mass-deletion warning.
  for (int i = 0; i < 50; ++i) writeTextFile((src() / ("f" + std::to_string(i))).string(), "f");
  writeFiles(src(), {"sub/.QvSyncDB"});
  // Folders only the destination has: the left-out files keep their folders, nothing else inside.
  writeFiles(dst(), {"gone.txt", "notes.keep", ".QvSyncDB", "old/notes.keep", "old/gone.txt", "old/deeper/x.keep",
                     "old/empty/gone.txt", "stale/gone.txt"});
  addRule(std::make_unique<QarvScriptNameException>(QarvScriptException::kEndsWith, ".keep"));
  QarvBackupScript& run = backup(true, false);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(runBackup(run), 0u) << "no folder deletion fails on a kept file, pass " << pass;
    EXPECT_EQ(treeOf(dst() / "old"), (std::set<std::string>{"notes.keep", "deeper", "deeper/x.keep"}));
    EXPECT_FALSE(fs::exists(dst() / "stale")) << "a folder with nothing kept inside still goes";
  }
  EXPECT_FALSE(fs::exists(dst() / "gone.txt")) << "the backup deletes what the source no longer has";
  EXPECT_EQ(readTextFile((dst() / "notes.keep").string()), "notes.keep");
  EXPECT_EQ(readTextFile((dst() / ".QvSyncDB").string()), ".QvSyncDB");
  EXPECT_TRUE(fs::exists(dst() / "f49"));
  EXPECT_TRUE(fs::is_directory(dst() / "sub"));
  EXPECT_FALSE(fs::exists(dst() / "sub/.QvSyncDB"));
}

TEST_F(FiltersInRuns, AKeepOnlyCloneLeavesTheDestinationsOtherFiles) {
  writeFiles(src(), {"i0.jpg", "i1.jpg", "i2.jpg", "i3.jpg", "i4.jpg", "i5.jpg", "i6.jpg", "i7.jpg", "i8.jpg",
                     "i9.jpg", "note.txt"});
  writeFiles(dst(), {"old.txt", "stale.jpg"});
  addRule(std::make_unique<QarvScriptKindException>(QarvScriptException::kEquals, 3, std::nullopt));
  script.mutableExceptionsOptions().doNoCopyExceptions = false;
  EXPECT_EQ(runBackup(backup(true, true)), 0u);
  EXPECT_EQ(readTextFile((dst() / "old.txt").string()), "old.txt");
  EXPECT_FALSE(fs::exists(dst() / "stale.jpg")) << "a clone removes the images the source no longer has";
  EXPECT_FALSE(fs::exists(dst() / "note.txt"));
  EXPECT_TRUE(fs::exists(dst() / "i9.jpg"));
}

TEST_F(FiltersInRuns, AFileSystemMountedInsideTheSourceIsNotWalked) {
  if (!storage_test::isRoot()) GTEST_SKIP() << "mounting needs root";
  writeFiles(src(), {"top.txt"});
  StorageTestTmpfs mounted((src() / "mnt").string(), 1 << 20);
  writeFiles(src(), {"mnt/inside.txt"});
  EXPECT_EQ(runBackup(backup(false, false)), 0u) << "a mount point is left out silently";
  EXPECT_EQ(treeOf(dst()), std::set<std::string>{"top.txt"});
}

TEST_F(FiltersInRuns, AnItemTheRunsUserCannotReadIsACountedError) {
  if (!storage_test::isRoot()) GTEST_SKIP() << "changing users needs root";
  writeFiles(src(), {"open.txt", "secret.txt", "f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"});
  // Everything belongs to the run's user, who cannot read the one file without read permission.
  for (const fs::path& item : {src(), dst()})
    runCommand({"/usr/bin/chown", "-R", "65534:65534", item.string()});
  storage_test::check(::chmod((src() / "secret.txt").c_str(), 0000) == 0, "chmod");
  storage_test::check(::chmod(dir.path().c_str(), 0755) == 0, "chmod");
  QarvBackupScript& run = backup(false, false);
  const std::string asNobody = storage_test::runAsNobody([&] { return std::to_string(runBackup(run)); });
  EXPECT_EQ(asNobody, "1");
  EXPECT_TRUE(fs::exists(dst() / "open.txt"));
  EXPECT_FALSE(fs::exists(dst() / "secret.txt"));
}

}  // namespace
