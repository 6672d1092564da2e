// Which run logs of a script go: the oldest beyond the number kept, but never the run just
// finished, whatever the number asks and wherever its start date falls.

#include "QarvRunLogPruner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "QarvBackupScript.h"
#include "QarvScriptExecution.h"
#include "TestSupport.h"

namespace {

TEST(QarvRunLogPrunerTest, KeepsTheNewestAndAlwaysTheRunJustFinished) {
  struct Case {
    std::int64_t keep;
    std::vector<int> left;  // the runs (by start order) left
  } cases[] = {{5, {0, 1, 2, 3}}, {2, {1, 3}}, {1, {1}}, {0, {1}}, {-3, {1}}};
  for (const Case& c : cases) {
    TestTempDir dir;
    QarvBackupScript made("Nightly");
    made.saveAs(dir.file("Nightly.stovane"));
    const auto script = QarvScript::load(dir.file("Nightly.stovane"));
    std::vector<std::unique_ptr<QarvScriptExecution>> runs;
    for (int i = 0; i < 4; ++i) {
      runs.push_back(std::make_unique<QarvScriptExecution>(*script, dir.path(), PlistDate::fromUnix(1e9 + i * 3600)));
      runs.back()->save();
    }
    // The run just finished started second: the clock was set back since.
    const QarvScriptExecution& current = *runs[1];
    QarvRunLogPruner::prune(dir.path(), current, geteuid(), c.keep);
    std::vector<int> left;
    for (int i = 0; i < 4; ++i)
      if (std::filesystem::exists(runs[i]->bundlePath())) left.push_back(i);
    EXPECT_EQ(left, c.left) << "keep " << c.keep;
  }
}

}  // namespace
