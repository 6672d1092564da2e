#include "QarvUtilStatistics.h"

#include <gtest/gtest.h>

#include <thread>

#include "ActionTestHelpers.h"

using action_test::TestAction;

namespace {

std::int64_t number(const PlistDict& dict, const char* key) { return dict.at(key).integer(); }
std::int64_t counter(const PlistDict& dict, const char* record, const char* key) {
  return dict.at(record).dict().at(key).integer();
}

TEST(UtilStatistics, PercentageDoneWeighsEachActionAs32KiB) {
  struct Case {
    const char* name;
    int planned;
    std::uint64_t plannedBytes;  // per action
    int done;
    std::uint64_t currentCopied;
    double expected;
  };
  const Case cases[] = {
      {"nothing planned", 0, 0, 0, 0, 0.0},
      {"ten empty files all copied", 10, 0, 10, 0, 1.0},
      {"ten empty files, five copied", 10, 0, 5, 0, 0.5},
      {"one copy of 32 KiB half done", 1, 32768, 0, 16384, 0.25},
  };
  for (const Case& c : cases) {
    QarvUtilStatistics statistics;
    for (int i = 0; i < c.planned; ++i) {
      TestAction action("file");
      action.toCopy = c.plannedBytes;
      statistics.accountPlannedAction(action);
      if (i < c.done) statistics.accountDoneAction(action, false);
    }
    EXPECT_DOUBLE_EQ(statistics.percentageDone(c.currentCopied), c.expected) << c.name;
    EXPECT_DOUBLE_EQ(statistics.copyPropertyListValue(c.currentCopied).at("percentageDone").real(), c.expected)
        << c.name;
  }
}

TEST(UtilStatistics, ActionsAreCountedByKindSideAndFolderness) {
  QarvUtilStatistics statistics;
  TestAction copyToRight("copy");
  copyToRight.toCopy = 100;
  copyToRight.copied = 100;
  TestAction deleteLeftFolder("rmdir");
  deleteLeftFolder.toRight = false;
  deleteLeftFolder.onFolders = true;
  deleteLeftFolder.deleted = 7;
  deleteLeftFolder.counter = QvActionCounter::DeletionsOnLeft;
  TestAction uncounted("move");
  uncounted.counts = false;
  uncounted.toCopy = 999;
  TestAction failedOverwrite("overwrite");
  failedOverwrite.toCopy = 50;
  failedOverwrite.copied = 20;
  failedOverwrite.counter = QvActionCounter::UpdatesOnRight;
  TestAction copyBack("copy back");
  copyBack.toRight = false;
  copyBack.copied = 30;
  copyBack.counter = QvActionCounter::CopiesToLeft;

  for (TestAction* action : {&copyToRight, &deleteLeftFolder, &uncounted, &failedOverwrite, &copyBack})
    statistics.accountPlannedAction(*action);
  statistics.accountDoneAction(copyToRight, false);
  statistics.accountDoneAction(deleteLeftFolder, false);
  statistics.accountDoneAction(copyBack, true);
  statistics.accountFailedAction(failedOverwrite, true);

  const PlistDict dict = statistics.copyPropertyListValue();
  EXPECT_EQ(number(dict, "numberOfActions"), 5) << "every planned action, counted or not";
  EXPECT_EQ(number(dict, "sizeToCopyRight"), 150);
  EXPECT_EQ(number(dict, "sizeToDeleteLeft"), 7);
  EXPECT_EQ(counter(dict, "actionsToDoOnFile", "createdRight"), 1);
  EXPECT_EQ(counter(dict, "actionsToDoOnFile", "updatedRight"), 1);
  EXPECT_EQ(counter(dict, "actionsToDoOnFile", "createdLeft"), 1);
  EXPECT_EQ(counter(dict, "actionsToDoOnDirectories", "deletedLeft"), 1);
  // Copied bytes go by the side read: towards the destination counts as left.
  EXPECT_EQ(number(dict, "sizeCopiedLeft"), 100);
  EXPECT_EQ(number(dict, "sizeCopiedRight"), 30);
  EXPECT_EQ(counter(dict, "actionsDoneOnFile", "createdRight"), 1);
  EXPECT_EQ(counter(dict, "actionsDoneOnFile", "createdLeft"), 1);
  EXPECT_EQ(counter(dict, "errorDoneOnFile", "createdLeft"), 1) << "written, but something around it failed";
  EXPECT_EQ(counter(dict, "actionsDoneOnDirectories", "deletedLeft"), 1);
  // A failure loses what it did not copy, by the side written.
  EXPECT_EQ(number(dict, "sizeOfErrorsOnRight"), 30);
  EXPECT_EQ(counter(dict, "errorDoneOnFile", "updatedRight"), 1);
  EXPECT_EQ(dict.at("actionsDoneOnFile").dict().size(), 8u);
}

TEST(UtilStatistics, UnfinishedBytesComeAndGo) {
  QarvUtilStatistics statistics;
  statistics.addUnfinishedCopied(500);
  statistics.addUnfinishedCopied(20);
  statistics.removeUnfinishedCopied(500);
  EXPECT_EQ(number(statistics.copyPropertyListValue(), "sizeOfUnfinishedActionsCopied"), 20);
  statistics.removeUnfinishedCopied(100);
  EXPECT_EQ(number(statistics.copyPropertyListValue(), "sizeOfUnfinishedActionsCopied"), 0);
}

TEST(UtilStatistics, IndeterminatePhasesAddUpTheirTime) {
  const Clock fast(0.001);  // a real millisecond is a nominal second
  QarvUtilStatistics statistics(fast);
  EXPECT_TRUE(statistics.isIndeterminatePhase()) << "a run starts indeterminate";
  auto time = [&] { return statistics.copyPropertyListValue().at("indeterminateTime").real(); };

  const double first = time();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double second = time();
  EXPECT_GE(second - first, 15.0) << "an open phase grows without any call";

  statistics.stopIndeterminatePhase();
  EXPECT_FALSE(statistics.copyPropertyListValue().at("isIndeterminatePhase").boolean());
  const double closed = time();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  statistics.stopIndeterminatePhase();
  EXPECT_DOUBLE_EQ(time(), closed) << "closing no phase changes nothing";

  statistics.startIndeterminatePhase();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  statistics.startIndeterminatePhase();  // closes the open one first, keeping its time
  EXPECT_GE(time() - closed, 15.0);
  EXPECT_TRUE(statistics.isIndeterminatePhase());
}

TEST(UtilStatistics, IsSharedWhileItLives) {
  {
    QarvUtilStatistics statistics;
    EXPECT_EQ(QarvUtilStatistics::sharedInstance(), &statistics);
  }
  EXPECT_EQ(QarvUtilStatistics::sharedInstance(), nullptr);
}

// A reader never sees half of an accounting step: the copied bytes always match the number of
// finished copies, and nothing is lost to concurrent counting.
TEST(UtilStatistics, SnapshotsAreConsistentWhileOtherThreadsCount) {
  constexpr int kActions = 20000;
  constexpr std::uint64_t kBytes = 10;
  QarvUtilStatistics statistics;
  TestAction copy("copy");
  copy.toCopy = kBytes;
  copy.copied = kBytes;

  std::atomic<bool> done{false};
  std::thread planner([&] {
    for (int i = 0; i < kActions; ++i) statistics.accountPlannedAction(copy);
  });
  std::thread scanners[2];
  for (auto& scanner : scanners)
    scanner = std::thread([&] {
      for (int i = 0; i < kActions; ++i) statistics.addScannedFile();
    });
  std::thread finisher([&] {
    for (int i = 0; i < kActions; ++i) statistics.accountDoneAction(copy, false);
    done = true;
  });
  int inconsistent = 0;
  while (!done) {
    const PlistDict dict = statistics.copyPropertyListValue();
    if (number(dict, "sizeCopiedLeft") != counter(dict, "actionsDoneOnFile", "createdRight") * std::int64_t{kBytes})
      ++inconsistent;
    if (number(dict, "sizeToCopyRight") != counter(dict, "actionsToDoOnFile", "createdRight") * std::int64_t{kBytes})
      ++inconsistent;
  }
  planner.join();
  finisher.join();
  for (auto& scanner : scanners) scanner.join();

  EXPECT_EQ(inconsistent, 0);
  const PlistDict dict = statistics.copyPropertyListValue();
  EXPECT_EQ(number(dict, "numberOfScannedFiles"), 2 * kActions);
  EXPECT_EQ(number(dict, "numberOfActions"), kActions);
  EXPECT_EQ(counter(dict, "actionsDoneOnFile", "createdRight"), kActions);
  EXPECT_EQ(number(dict, "sizeCopiedLeft"), std::int64_t{kActions * kBytes});
  EXPECT_DOUBLE_EQ(dict.at("percentageDone").real(), 1.0);
}

}  // namespace
