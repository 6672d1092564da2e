// The wake-up schedule with the file back-end and the sysfs-style alarm on a plain file: the
// earliest date is written, a date armed already is not armed again, a stored cancel command is
// never run, and the back-end setting is read strictly.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "QarvDaemonWakeUpSchedule.h"
#include "QarvFileWakeUp.h"
#include "QarvRtcWakeUp.h"
#include "QarvSchedulerTestPreferences.h"
#include "ScopedEnv.h"
#include "SystemLog.h"
#include "TestSupport.h"

namespace {

const PlistDate kNewYear = PlistDate::fromUnix(1798761600);  // 2027-01-01T00:00:00Z

// Checks the file back-end's line of seconds and UTC time, that a repeated date writes nothing,
// and that clearing removes both the file and the stored date.
TEST(QarvDaemonWakeUpSchedule, WritesTheDateOnceAndRemovesItWhenNoneIsWanted) {
  TestTempDir dir;
  const std::string file = dir.file("wakeup");
  QarvSchedulerTestPreferences preferences;
  QarvDaemonWakeUpSchedule schedule(preferences, std::make_unique<QarvFileWakeUp>(file));

  schedule.setNextWakeupIfNeeded(kNewYear);
  EXPECT_EQ(readTextFile(file), "1798761600 2027-01-01T00:00:00Z\n");
  ASSERT_TRUE(preferences.wakeUp.has_value());
  EXPECT_EQ(preferences.wakeUp->find("nextDate")->date(), kNewYear);

  // The same date again arms nothing: the file a test removed stays away.
  std::filesystem::remove(file);
  // The stored nextDate equals kNewYear, so the call returns before the back-end is reached;
  // wakeUpWrites staying at 1 shows the preferences were not rewritten either.
  schedule.setNextWakeupIfNeeded(kNewYear);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(preferences.wakeUpWrites, 1);

  writeTextFile(file, "old");
  // With a date stored, nullopt leads to cancel(), which unlinks the file holding "old"; then the
  // stored preferences are cleared.
  schedule.setNextWakeupIfNeeded(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(preferences.wakeUp.has_value());
}

// If the stored command were run it would create the marker file. The test checks that the marker
// is absent, that the new date is written, and that the stored dictionary keeps only nextDate.
TEST(QarvDaemonWakeUpSchedule, AStoredCancelCommandIsNeverRun) {
  TestTempDir dir;
  const std::string logFile = dir.file("log");
  ScopedEnv env;
  // The log goes to a file so that the test can search it for the line that reports the dropped
  // command.
  env.set("STOVANE_LOG_FILE", logFile);
  SystemLog::configure("StovaneDaemon", SystemLog::Destination::Stderr);
  const std::string marker = dir.file("ran");
  QarvSchedulerTestPreferences preferences;
  // This stored date differs from kNewYear, so the call passes the early returns and reaches the
  // cancel-command check.
  preferences.wakeUp = PlistDict{{"nextDate", PlistDate::fromUnix(1798000000)},
                                 {"cancelcommand", PlistArray{"/usr/bin/touch", marker}}};
  QarvDaemonWakeUpSchedule schedule(preferences, std::make_unique<QarvFileWakeUp>(dir.file("wakeup")));

  schedule.setNextWakeupIfNeeded(kNewYear);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(readTextFile(dir.file("wakeup")), "1798761600 2027-01-01T00:00:00Z\n");
  EXPECT_EQ(*preferences.wakeUp, PlistValue(PlistDict{{"nextDate", kNewYear}}));
  EXPECT_NE(readTextFile(logFile).find("cancel command is ignored and removed"), std::string::npos);
}

TEST(QarvDaemonWakeUpSchedule, AFailingBackEndRemembersNothingSoTheNextRebuildTriesAgain) {
  TestTempDir dir;
  ScopedEnv env;
  env.set("STOVANE_LOG_FILE", dir.file("log"));
  SystemLog::configure("StovaneDaemon", SystemLog::Destination::Stderr);
  QarvSchedulerTestPreferences preferences;
  // The alarm path lies in a folder that does not exist, so set() throws when it opens the file.
  // The schedule logs the failure and stores nothing.
  QarvDaemonWakeUpSchedule schedule(preferences, std::make_unique<QarvRtcWakeUp>(dir.file("missing/wakealarm")));
  schedule.setNextWakeupIfNeeded(kNewYear);
  EXPECT_FALSE(preferences.wakeUp.has_value());
  EXPECT_NE(readTextFile(dir.file("log")).find("cannot schedule the wake-up through rtc"), std::string::npos);
}

// set() writes "0" and then the number; 1798761599.2 is rounded up to 1798761600. The file is not
// truncated, so cancel's "0" overwrites only the first byte, leaving "0798761600"; that is why
// only the first character is compared.
TEST(QarvRtcWakeUp, ClearsTheAlarmBeforeSettingTheRoundedUpDate) {
  TestTempDir dir;
  const std::string alarm = dir.file("wakealarm");
  writeTextFile(alarm, "");
  QarvRtcWakeUp rtc(alarm);
  rtc.set(PlistDate::fromUnix(1798761599.2));
  EXPECT_EQ(readTextFile(alarm), "1798761600");
  rtc.cancel();
  EXPECT_EQ(readTextFile(alarm).substr(0, 1), "0");
  // A link planted in place of the attribute is not followed.
  std::filesystem::remove(alarm);
  // With a symlink in place of the attribute, O_NOFOLLOW makes open fail, so cancel() throws and
  // the link's target stays empty.
  std::filesystem::create_symlink(dir.file("elsewhere"), alarm);
  writeTextFile(dir.file("elsewhere"), "");
  EXPECT_THROW(rtc.cancel(), std::system_error);
  EXPECT_EQ(readTextFile(dir.file("elsewhere")), "");
}

// Each case names a setting and mode; an empty expected description means fromSetting must throw
// std::invalid_argument.
TEST(QarvDaemonWakeUp, TheSettingNamesTheBackEnd) {
  struct Case {
    std::string setting;
    Paths::Mode mode;
    std::string described;  // empty: refused
  } cases[] = {
      {"", Paths::Mode::System, "rtc /sys/class/rtc/rtc0/wakealarm"},
      {"", Paths::Mode::User, "none"},
      {"none", Paths::Mode::System, "none"},
      {"rtc", Paths::Mode::User, "rtc /sys/class/rtc/rtc0/wakealarm"},
      {"file:/tmp/w", Paths::Mode::System, "file /tmp/w"},
      {"file:relative", Paths::Mode::System, ""},
      {"file:", Paths::Mode::System, ""},
      {"pmset", Paths::Mode::System, ""},
  };
  for (const Case& c : cases) {
    if (c.described.empty()) {
      // Streaming the setting names the failing case in the test output.
      EXPECT_THROW(QarvDaemonWakeUp::fromSetting(c.setting, c.mode), std::invalid_argument) << c.setting;
    } else {
      EXPECT_EQ(QarvDaemonWakeUp::fromSetting(c.setting, c.mode)->describe(), c.described) << c.setting;
    }
  }
}

}  // namespace
