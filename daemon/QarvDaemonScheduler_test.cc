// The scheduler on a real run loop with real script files: a due script starts with its next
// date moved forward and saved (by the helper, as the file's owner), the upcoming list is
// earliest first, a busy engine or a running script starts nothing and keeps the date, the
// master switch off arms nothing, and the earliest wake-up date is written.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "QarvBackupScript.h"
#include "QarvDaemonScheduler.h"
#include "QarvFileWakeUp.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvSchedulerTestPreferences.h"
#include "ScopedEnv.h"
#include "SystemLog.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;

class TestLauncher : public QarvScheduledRunLauncher {
 public:
  bool busy = false;
  std::optional<std::string> running;
  std::vector<std::string> launched;

  bool canLaunchANewScript() override { return !busy; }
  std::optional<std::string> runningScriptPath() override { return running; }
  bool launchScheduledScript(const std::string& path) override {
    launched.push_back(path);
    return true;
  }
};

double nowUnix() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class QarvDaemonSchedulerTest : public ::testing::Test {
 protected:
  QarvDaemonSchedulerTest() {
    // Calendars go below the test's root, never into a real home folder.
    env_.set("STOVANE_ROOT", dir_.path()).set("STOVANE_LOG_FILE", dir_.file("log"));
    SystemLog::configure("StovaneDaemon", SystemLog::Destination::Stderr);
  }

  // A backup script whose single entry repeats every hour from `startUnix`.
  std::string makeScript(const std::string& name, double startUnix, bool wake = false) {
    QarvBackupScript script(name);
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(dir_.path()));
    script.setDestination(std::make_unique<QarvLocalFileSystemObject>("/nonexistent"));
    QarvSchedulingOptions& options = script.mutableSchedulingOptions();
    options.schedulingEnabled = true;
    options.wakeUpIfNeeded = wake;
    options.schedulingTable.emplace_back(1, QarvSchedulingEntry::kHours, PlistDate::fromUnix(startUnix));
    const std::string path = dir_.file(name + ".stovane");
    script.saveAs(path);
    preferences_.scriptPaths.push_back(path);
    return path;
  }

  static double nextDateOf(const std::string& path) {
    return QarvScript::load(path)->schedulingOptions()->nextExecution()->toUnix();
  }

  TestTempDir dir_;
  ScopedEnv env_;
  RunLoop loop_;
  QarvSchedulerTestPreferences preferences_;
  TestLauncher launcher_;
  QarvDaemonWakeUpSchedule wakeUp_{preferences_, std::make_unique<QarvFileWakeUp>(dir_.file("wakeup"))};
  QarvDaemonCalendarUpdater calendar_;
  QarvDaemonScheduler scheduler_{loop_, preferences_, launcher_, wakeUp_, calendar_};
};

TEST_F(QarvDaemonSchedulerTest, ADueScriptStartsAndItsNextDateMovesForward) {
  const double now = std::floor(nowUnix());
  const std::string later = makeScript("Later", now + 7200, true);
  const std::string due = makeScript("Due", now - 30, true);
  scheduler_.resetTimers();

  ASSERT_EQ(scheduler_.nextScheduledScripts().size(), 2u);
  EXPECT_EQ(scheduler_.nextScheduledScripts()[0].path, due);
  EXPECT_EQ(scheduler_.nextScheduledScripts()[1].path, later);
  EXPECT_TRUE(scheduler_.isScheduled(later));
  // The earliest date that wants a wake-up is the one armed.
  EXPECT_EQ(readTextFile(dir_.file("wakeup")).substr(0, 10),
            std::to_string(static_cast<long long>(std::ceil(now - 30))));

  ASSERT_TRUE(loop_.runUntil([&] { return !launcher_.launched.empty(); }, milliseconds(3000)));
  EXPECT_EQ(launcher_.launched, std::vector<std::string>{due});
  EXPECT_NEAR(nextDateOf(due), now - 30 + 3600, 1.0);
  EXPECT_FALSE(scheduler_.isScheduled(due));
  EXPECT_TRUE(scheduler_.isScheduled(later));
}

TEST_F(QarvDaemonSchedulerTest, ABusyEngineStartsNothingAndTheDateIsKeptForTheRetry) {
  const double now = std::floor(nowUnix());
  const std::string waiting = makeScript("Waiting", now - 5);
  scheduler_.resetTimers();
  launcher_.busy = true;
  ASSERT_TRUE(loop_.runUntil([&] { return !scheduler_.isScheduled(waiting); }, milliseconds(3000)));
  loop_.runOnce(milliseconds(100));
  EXPECT_TRUE(launcher_.launched.empty());
  EXPECT_NEAR(nextDateOf(waiting), now - 5, 1.0);
  // While the run goes on, rebuilds leave everything as it is.
  scheduler_.resetTimers();
  EXPECT_FALSE(scheduler_.isScheduled(waiting));
}

TEST_F(QarvDaemonSchedulerTest, ATimerOfTheRunningScriptOnlyMovesItsDateForward) {
  const double now = std::floor(nowUnix());
  const std::string running = makeScript("Running", now - 10);
  scheduler_.resetTimers();
  launcher_.busy = true;
  launcher_.running = running;
  ASSERT_TRUE(loop_.runUntil([&] { return !scheduler_.isScheduled(running); }, milliseconds(3000)));
  EXPECT_TRUE(launcher_.launched.empty());
  EXPECT_NEAR(nextDateOf(running), now - 10 + 3600, 1.0);
}

TEST_F(QarvDaemonSchedulerTest, WithTheMasterSwitchOffNoTimerIsArmedAndTheWakeUpIsCancelled) {
  makeScript("Woken", nowUnix() + 3600, true);
  scheduler_.resetTimers();
  ASSERT_TRUE(std::filesystem::exists(dir_.file("wakeup")));
  preferences_.enabled = false;
  scheduler_.resetTimers();
  EXPECT_TRUE(scheduler_.nextScheduledScripts().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("wakeup")));
  EXPECT_FALSE(preferences_.wakeUp.has_value());
}

}  // namespace
