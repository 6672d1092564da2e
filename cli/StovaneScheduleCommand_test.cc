// "stovane schedule" on the built program: each form of schedule is saved into the script file,
// and input that does not make a schedule is refused with status 2 and the reason.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "QarvScript.h"
#include "TestSupport.h"

namespace {

// Before each test, the program's new subcommand creates a backup script file that has no schedule
// yet.
class StovaneSchedule : public ::testing::Test {
 protected:
  StovaneSchedule() {
    CommandResult made = run({"new", "backup", "Nightly", "--source", dir.path(), "--dest", dir.file("dst"), "-o", file});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
  }

  // Prefixes the built program's path and runs it with a root folder that does not exist, so no
  // daemon folder or bus can be found.
  static CommandResult run(std::vector<std::string> args) {
    args.insert(args.begin(), builtProgram("stovane"));
    // No daemon answers here; the command must not need one.
    return runCommand(args, {{"STOVANE_ROOT", "/nonexistent-stovane-root"}, {"STOVANE_MODE", "user"}});
  }

  // Reloads the script from disk on every call, so each check sees what the last command saved;
  // the reference returned lives only until the next call replaces the script.
  const QarvSchedulingOptions& saved() {
    script = QarvScript::load(file);
    EXPECT_NE(script->schedulingOptions(), nullptr);
    return *script->schedulingOptions();
  }

  TestTempDir dir;
  const std::string file = dir.file("Nightly.stovane");
  std::unique_ptr<QarvScript> script;
};

// A daily schedule at 02:00 with --wake must save one enabled entry whose next date falls on 02:00
// local time.
TEST_F(StovaneSchedule, EveryDayAtATimeStartsAtTheNextSuchTime) {
  CommandResult result = run({"schedule", file, "--every", "1d", "--at", "02:00", "--wake"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("next run: "), std::string::npos) << result.out;
  const QarvSchedulingOptions& options = saved();
  EXPECT_TRUE(options.schedulingEnabled);
  EXPECT_TRUE(options.wakeUpIfNeeded);
  ASSERT_EQ(options.schedulingTable.size(), 1u);
  const QarvSchedulingEntry& entry = options.schedulingTable[0];
  EXPECT_EQ(entry.units(), 1);
  EXPECT_EQ(entry.recurrency(), QarvSchedulingEntry::kDays);
  const auto start = static_cast<std::time_t>(entry.nextDate()->toUnix());
  std::tm local{};
  localtime_r(&start, &local);
  EXPECT_EQ(local.tm_hour, 2);
  EXPECT_EQ(local.tm_min, 0);
  // The next run must lie ahead of now and within about a day of it.
  const double ahead = entry.nextDate()->toUnix() - static_cast<double>(std::time(nullptr));
  EXPECT_GT(ahead, 0);
  EXPECT_LE(ahead, 25 * 3600);  // today or tomorrow, a daylight-saving change included
}

TEST_F(StovaneSchedule, APastStartKeepsItsRhythmAndAddOnceOffKeepTheEntries) {
  // A start years in the past is moved forward in 6-hour steps, so the next run lies in the future
  // and on the series' rhythm.
  ASSERT_EQ(run({"schedule", file, "--every", "6h", "--start", "2020-01-01 00:00"}).exitStatus, 0);
  {
    const QarvSchedulingEntry& entry = saved().schedulingTable.at(0);
    EXPECT_EQ(entry.recurrency(), QarvSchedulingEntry::kHours);
    const double next = entry.nextDate()->toUnix();
    EXPECT_GT(next, static_cast<double>(std::time(nullptr)));
    // fmod returning 0 shows that the gap from the saved start to the next run is a whole number
    // of 21600-second periods.
    EXPECT_EQ(std::fmod(next - entry.startDate().toUnix(), 6 * 3600.0), 0.0);
  }
  ASSERT_EQ(run({"schedule", file, "--once", "2099-06-01 12:30", "--add"}).exitStatus, 0);
  ASSERT_EQ(saved().schedulingTable.size(), 2u);
  // The --once entry is appended second and is stored with zero units.
  EXPECT_EQ(saved().schedulingTable[1].units(), 0);

  CommandResult off = run({"schedule", file, "--off"});
  ASSERT_EQ(off.exitStatus, 0) << off.err;
  EXPECT_NE(off.out.find("no longer runs by itself"), std::string::npos);
  EXPECT_FALSE(saved().schedulingEnabled);
  // --off keeps both entries and only turns scheduling off.
  EXPECT_EQ(saved().schedulingTable.size(), 2u);

  // Without --add the schedule is replaced.
  ASSERT_EQ(run({"schedule", file, "--every", "2w"}).exitStatus, 0);
  ASSERT_EQ(saved().schedulingTable.size(), 1u);
  EXPECT_EQ(saved().schedulingTable[0].recurrency(), QarvSchedulingEntry::kWeeks);
  EXPECT_TRUE(saved().schedulingEnabled);
}

TEST_F(StovaneSchedule, InputThatMakesNoScheduleIsRefused) {
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--every", "0d"}, "an interval is a number and a unit"},
      {{"--every", "1y"}, "an interval is a number and a unit"},
      {{"--every", "1d", "--at", "25:00"}, "a time of day is HH:MM"},
      {{"--every", "1d", "--at", "2am"}, "a time of day is HH:MM"},
      {{"--every", "1d", "--start", "tomorrow"}, "a date is local time"},
      {{"--every", "1d", "--at", "02:00", "--start", "2030-01-01 00:00"}, "--at or --start, not both"},
      {{"--every", "1d", "--once", "2099-01-01 00:00"}, "either --every or --once"},
      {{"--once", "2001-01-01 00:00"}, "is in the past"},
      {{"--once", "2099-01-01 00:00", "--at", "02:00"}, "--once gives its own date"},
      {{"--off", "--every", "1d"}, "--off takes no schedule"},
      {{}, "either --every or --once"},
  };
  // Each case must exit with status 2 and put its reason text in err; parse-time option checks and
  // combination errors both end with that status.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"schedule", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult result = run(args);
    EXPECT_EQ(result.exitStatus, 2) << c.reason;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  }
  // None of the refused commands saved anything: the file still has no scheduling options at all.
  EXPECT_EQ(QarvScript::load(file)->schedulingOptions(), nullptr);
  // A script file that does not exist is refused at parse time by the existing-file check, also
  // with status 2.
  EXPECT_EQ(run({"schedule", dir.file("missing.stovane"), "--every", "1d"}).exitStatus, 2);
}

}  // namespace
