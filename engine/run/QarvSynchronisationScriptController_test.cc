// Synchronisations driven by the main controller over real folders, with the engine's statistics,
// messenger and filters; the conflicts' alert is answered by the test in place of the user.

#include "QarvSynchronisationScriptController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "MessengerTestHelpers.h"
#include "QarvBackupScriptController.h"
#include "QarvBootableBackupScript.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvEngineRunFactory.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvMainController.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvSyncDatabase.h"
#include "QarvSynchronizeScript.h"
#include "RunTestFactory.h"
#include "StorageTestHelpers.h"
#include "TestRunControl.h"
#include "TestSupport.h"
#include "Url.h"

namespace fs = std::filesystem;

namespace {

class SynchronisationControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(left());
    fs::create_directories(right());
    fs::create_directories(ports());
  }

  fs::path left() const { return fs::path(dir_.path()) / "L"; }
  fs::path right() const { return fs::path(dir_.path()) / "R"; }
  fs::path ports() const { return fs::path(dir_.path()) / "ports"; }

  std::unique_ptr<QarvSynchronizeScript> makeScript(std::int64_t conflicts = QarvSynchronisationOptions::kAskForEachConflict) {
    auto script = std::make_unique<QarvSynchronizeScript>("Pair");
    script->addSource(std::make_unique<QarvLocalFileSystemObject>(left()));
    script->setDestination(std::make_unique<QarvLocalFileSystemObject>(right()));
    script->setUid(getuid());
    script->setRunAsRoot(getuid() == 0);
    script->mutableSynchronisationOptions().conflictsDefaults = conflicts;
    script->saveAs(dir_.file("Pair.stovane"));
    return script;
  }

  // Runs the script to its end, the test's thread playing the user: each conflict alert is
  // answered `answer` (none: left to run out on the factory's fast clock) and its information
  // kept in `asked`; the warning about deletions is confirmed when `confirmDeletions`. A preview
  // is stopped at its table of planned actions. Answers the error number that ended the run, 0
  // for success.
  int run(QarvSynchronizeScript& script, std::optional<QarvAlertResult> answer = std::nullopt,
          bool confirmDeletions = false, bool preview = false) {
    RunTestFactory factory(script, ports().string());
    QarvMainController controller(script, preview, 0, factory, nullptr);
    std::atomic<bool> done{false};
    std::thread user([&] {
      std::string answered;
      while (!done) {
        std::optional<PlistDict> current = factory.ownAlerts().currentAlertPropertyList();
        if (current && current->at("uuid").string() != answered) {
          const QarvError shown = QarvError::fromPlist(current->at("errorData"));
          if (answer && shown.code() == QarvAlertConflict) {
            answered = current->at("uuid").string();
            asked.push_back(shown.userInfo());
            factory.ownAlerts().answerFromInterface(*answer, false, answered);
          } else if (confirmDeletions && shown.code() == QarvAlertManyDeletions) {
            answered = current->at("uuid").string();
            factory.ownAlerts().answerFromInterface(0, false, answered);
          }
        }
        if (preview && controller.isPaused()) {
          controller.stop();
          preview = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    controller.run();
    done = true;
    user.join();
    error = factory.error;
    return factory.result;
  }

  TestTempDir dir_;
  std::vector<PlistDict> asked;
  std::optional<QarvCopyObjectException> error;
};

TEST_F(SynchronisationControllerTest, FactoryPicksTheControllerByTheScriptsClass) {
  TestRunControl control;
  QarvUtilStatistics statistics;
  messenger_test::TestMessenger messenger(statistics);
  QarvScriptControllerParts parts{control, statistics, *messenger};
  QarvSynchronizeScript synchronisation("Pair");
  QarvBackupScript backup("Backup");
  QarvBootableBackupScript bootable("Clone");
  EXPECT_TRUE(dynamic_cast<QarvSynchronisationScriptController*>(
      QarvEngineRunFactory::scriptControllerFor(synchronisation, false, parts).get()));
  EXPECT_TRUE(dynamic_cast<QarvBackupScriptController*>(QarvEngineRunFactory::scriptControllerFor(backup, false, parts).get()));
  EXPECT_FALSE(QarvEngineRunFactory::scriptControllerFor(bootable, false, parts)) << "no controller for that kind yet";
}

// Both refusals come before anything is compared or written: the folders stay as they were.
TEST_F(SynchronisationControllerTest, ScriptsItCannotSynchroniseAreRefusedBeforeAnythingIsCompared) {
  writeTextFile(left() / "only-here", "left");
  fs::create_directories(dir_.file("L2"));
  writeTextFile(dir_.file("L2/other"), "other");

  std::unique_ptr<QarvSynchronizeScript> twoSources = makeScript();
  twoSources->addSource(std::make_unique<QarvLocalFileSystemObject>(dir_.file("L2")));
  EXPECT_EQ(run(*twoSources), QarvErrorScriptNotRunnable) << "the sources would be merged into each other";

  std::unique_ptr<QarvSynchronizeScript> serverImage = makeScript();
  serverImage->setDestination(std::make_unique<QarvDiskImageFileSystemObject>(
      std::make_unique<QarvNetworkFileSystemObject>(Url::parse("sftp://ann@host/images")), "Pair.dmg"));
  EXPECT_EQ(run(*serverImage), QarvErrorOperationFailed);
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->getInfoDict() && !error->getInfoDict()->empty()) << "refused as such, not as unreachable";

  EXPECT_TRUE(fs::is_empty(right()));
  EXPECT_FALSE(fs::exists(dir_.file("L2/only-here")));
}

// A first synchronisation copies what each side has alone to the other and records every folder
// pair; the next run finds nothing to do and leaves the records as they are; a file then deleted
// on one side, unchanged on the other, is deleted there too: the records tell it from a new one.
TEST_F(SynchronisationControllerTest, RunsKeepBothSidesAlikeThroughTheirRecords) {
  fs::create_directories(left() / "docs");
  writeTextFile(left() / "docs" / "a.txt", "from the left");
  writeTextFile(right() / "b.txt", "from the right");
  std::unique_ptr<QarvSynchronizeScript> script = makeScript();

  ASSERT_EQ(run(*script), 0);
  EXPECT_EQ(readTextFile(right() / "docs" / "a.txt"), "from the left");
  EXPECT_EQ(readTextFile(left() / "b.txt"), "from the right");
  const fs::path records = right() / QarvSyncDatabase::kFileName;
  ASSERT_TRUE(fs::is_regular_file(records));
  EXPECT_TRUE(fs::is_regular_file(right() / "docs" / QarvSyncDatabase::kFileName));
  EXPECT_FALSE(fs::exists(left() / QarvSyncDatabase::kFileName)) << "the records live on the destination side";
  EXPECT_TRUE(asked.empty());

  struct stat before {};
  ASSERT_EQ(::stat(records.c_str(), &before), 0);
  ASSERT_EQ(run(*script), 0);
  struct stat after {};
  ASSERT_EQ(::stat(records.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged pair's records are not rewritten";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  fs::remove(left() / "b.txt");
  ASSERT_EQ(run(*script, std::nullopt, true), 0);
  EXPECT_FALSE(fs::exists(right() / "b.txt"));
  EXPECT_EQ(readTextFile(right() / "docs" / "a.txt"), "from the left");
  EXPECT_TRUE(asked.empty());
}

// A file that differs on both sides at the first synchronisation is a conflict: the script's
// preset settles it unasked, else the user's answer does, and nobody answering changes nothing.
// A preview asks nothing: the user would answer a question about a plan that may never run.
TEST_F(SynchronisationControllerTest, ConflictsAreSettledByThePresetOrTheUsersAnswer) {
  struct Case {
    const char* what;
    std::int64_t preset;
    std::optional<QarvAlertResult> answer;
    const char* leftAfter;
    const char* rightAfter;
    bool asks;
    bool preview = false;
  };
  for (const Case& c : {Case{"destination for all, preset", 1004, std::nullopt, "right", "right", false},
                        Case{"the source, answered", 1000, 1001, "left", "left", true},
                        Case{"nobody answers", 1000, std::nullopt, "left", "right", true},
                        Case{"preview", 1000, 1001, "left", "right", false, true}}) {
    SCOPED_TRACE(c.what);
    for (const fs::path& side : {left(), right()}) {
      fs::remove_all(side);
      fs::create_directories(side);
    }
    writeTextFile(left() / "both.txt", "left");
    writeTextFile(right() / "both.txt", "right");
    fs::last_write_time(right() / "both.txt", fs::last_write_time(left() / "both.txt") - std::chrono::hours(1));
    std::unique_ptr<QarvSynchronizeScript> script = makeScript(c.preset);
    asked.clear();

    // A preview stopped at its table sends no results at all.
    EXPECT_EQ(run(*script, c.answer, false, c.preview), c.preview ? -1 : 0);
    EXPECT_EQ(readTextFile(left() / "both.txt"), c.leftAfter);
    EXPECT_EQ(readTextFile(right() / "both.txt"), c.rightAfter);
    if (c.asks && c.answer) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].at("source").string(), Url::fromPath((left() / "both.txt").string()).toString());
      EXPECT_EQ(asked[0].at("destination").string(), Url::fromPath((right() / "both.txt").string()).toString());
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

// The source side is checked like the destination: a source on a 4 MiB file system cannot take
// the 8 MiB the destination has alone, and nothing is copied.
TEST_F(SynchronisationControllerTest, SourceSideWithoutRoomEndsTheRunWithItsOwnFigures) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  StorageTestTmpfs small(left().string(), 4 << 20);
  writeTextFile(right() / "big", std::string(8 << 20, 'x'));
  std::unique_ptr<QarvSynchronizeScript> script = makeScript();

  ASSERT_EQ(run(*script), QarvErrorNotEnoughSpace);
  ASSERT_TRUE(error && error->getInfoDict());
  const PlistDict& info = *error->getInfoDict();
  EXPECT_GT(info.at("availableSizeOnSrc").integer(), 0);
  EXPECT_LE(info.at("availableSizeOnSrc").integer(), 4 << 20);
  EXPECT_EQ(info.at("preflightResult.sizeLeft").integer(), 8 << 20);
  EXPECT_EQ(info.at("preflightResult.sizeToDeleteLeft").integer(), 0);
  EXPECT_FALSE(info.contains("availableSizeOnDest"));
  EXPECT_FALSE(fs::exists(left() / "big"));
}

}  // namespace
