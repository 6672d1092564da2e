// The scheduler in a real daemon with real engine runs: scripts registered through the
// preferences start at their dates with reason "scheduled", are re-armed at their next date,
// queue behind each other, survive a crashed engine, keep the wake-up at the earliest date
// (without ever running a stored cancel command) and appear in their owner's calendar.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "QarvDaemonMessage.h"
#include "QarvScript.h"
#include "TestSupport.h"
#include "Url.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

// Wall-clock seconds since the Unix epoch, with a fraction, on the same scale as
// PlistDate::fromUnix and toUnix, so dates built from it can be compared with what the daemon
// stores.
double nowUnix() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Polls `done` every 20 ms and returns true as soon as it holds. It returns false only after a
// poll that failed once the deadline had passed, so `done` is always tried at least once, even
// with a zero timeout.
bool waitFor(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

struct EngineChild {
  std::string commandLine;
  double startedUnix = 0;  // when the daemon forked it, to the clock tick
};

// When the process whose /proc/PID/stat `fields` come from was started, from its start time in
// clock ticks since boot: a loaded machine may notice the child late, but not misdate it.
double startedUnix(std::istream& fields) {
  std::string field;
  // The caller has already read fields 1 to 4, so eighteen more reads leave field 22 in `field`.
  // This relies on the command name holding no space, which holds for "(StovaneEngine)".
  for (int number = 5; number <= 22; ++number) fields >> field;  // field 22 is the start time
  timespec sinceBoot{};
  clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
  // Seconds since boot minus the start tick over the tick rate gives the age. For example, 1000.5
  // s since boot and a start at 99000 ticks at 100 Hz give an age of 10.5 s, so the process
  // started 10.5 s before nowUnix().
  const double age = sinceBoot.tv_sec + sinceBoot.tv_nsec / 1e9 - std::stod(field) / sysconf(_SC_CLK_TCK);
  return nowUnix() - age;
}

// The daemon's engine child, or nothing while none runs.
std::optional<EngineChild> engineChild(pid_t daemon) {
  // Entries that are not processes have no readable stat file, so the read below fails and they
  // are skipped.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t parent = 0;
    // Only direct children of the daemon count, and the name is matched with the parentheses that
    // stat puts around it. The first match found is returned.
    if (!(stat >> pid >> name >> state >> parent) || parent != daemon || name != "(StovaneEngine)") continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // An engine that has ended but is not yet reaped shows an empty command line.
    if (line.empty()) continue;
    // The command-line arguments are separated by NUL bytes; turning them into spaces lets the
    // tests search for "-l PATH -t 1" as plain text.
    std::replace(line.begin(), line.end(), '\0', ' ');
    return EngineChild{line, startedUnix(stat)};
  }
  return std::nullopt;
}

class SchedulerTest : public ::testing::Test {
 protected:
  // STOVANE_WAKEUP points the daemon at a file in the work folder, so the test can read the
  // wake-up date it writes.
  SchedulerTest() : daemon_("system", {"STOVANE_WAKEUP=file:" + work_.file("wakeup")}) {
    chmod(work_.path().c_str(), 0755);
    fs::create_directories(work_.file("scripts"));
  }

  // A backup of its own source folder (one file) that runs every hour from `startUnix`.
  std::string makeScript(const std::string& name, double startUnix, bool wake = false) {
    fs::create_directories(work_.file(name + "/src"));
    fs::create_directories(work_.file(name + "/dst"));
    writeTextFile(work_.file(name + "/src/" + name + ".txt"), name);
    const std::string file = work_.file("scripts/" + name + ".stovane");
    CommandResult made = runCommand({builtProgram("stovane"), "new", "backup", name, "--source",
                                     work_.file(name + "/src"), "--dest", work_.file(name + "/dst"), "--run-as-root", "-o", file});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    auto script = QarvScript::load(file);
    QarvSchedulingOptions& options = script->mutableSchedulingOptions();
    options.schedulingEnabled = true;
    options.wakeUpIfNeeded = wake;
    // One entry repeating every hour from `startUnix`, so once it has run, the next date is start
    // + 3600.
    options.schedulingTable.emplace_back(1, QarvSchedulingEntry::kHours, PlistDate::fromUnix(startUnix));
    // Writes the changed scheduling options back to the script file that the daemon will read.
    script->synchronize();
    return file;
  }

  std::optional<PlistValue> send(std::int32_t message, const std::optional<PlistValue>& argument = std::nullopt) {
    return request(daemon_.runtimeFolder(), message, argument);
  }

  void registerScripts(PlistDict extra = {}) {
    PlistDict preferences = std::move(extra);
    // Uid 0 registers the scripts folder. A "users" key in `extra` is replaced, while other keys
    // such as "autoWakupPrefs" are kept.
    preferences["users"] = PlistDict{{"0", PlistDict{{"registeredScriptPaths", PlistArray{work_.file("scripts")}}}}};
    send(kQarvMsgSetPreferences, PlistValue(std::move(preferences)));
  }

  // Idle here means the daemon answers that a script can run now.
  bool engineIdle() { return isTrue(send(kQarvMsgCanRunScript)); }

  std::vector<std::string> upcomingPaths() {
    std::vector<std::string> paths;
    if (auto list = send(kQarvMsgNextScheduledScripts); list && list->isArray())
      for (const auto& item : list->array()) paths.push_back(Url::parse(item.find("URL")->string()).path());
    return paths;
  }

  static double nextDateOf(const std::string& file) {
    // Reloads the file on each call, so it sees the date the daemon saved after a run.
    return QarvScript::load(file)->schedulingOptions()->nextExecution()->toUnix();
  }

  // What the engines wrote, for failure messages.
  std::string engineOutput() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(daemon_.root() + "/var/log/stovane"))
      if (entry.is_regular_file() && entry.path().filename().string().starts_with("StovaneEngine"))
        text += entry.path().string() + ":\n" + readTextFile(entry.path().string());
    return text + "daemon log:\n" + readTextFile(daemon_.logFile());
  }

  bool backedUp(const std::string& name) {
    // The search is recursive because the file may sit at any depth below dst.
    for (const auto& entry : fs::recursive_directory_iterator(work_.file(name + "/dst")))
      if (entry.path().filename() == name + ".txt") return true;
    return false;
  }

  TestTempDir work_;
  DaemonUnderTest daemon_;
};

TEST_F(SchedulerTest, AScriptStartsOnTimeAsScheduledBacksUpAndIsRearmedAtItsNextDate) {
  if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
  ASSERT_TRUE(daemon_.waitUntilReady(milliseconds(5000)));
  // Flooring to whole seconds makes `due` exact. For example, now = 1000.7 gives due = 1005, 4.3 s
  // away: enough time to write and register the scripts first.
  const double due = std::floor(nowUnix()) + 5;
  const std::string soon = makeScript("Soon", due, true);
  const std::string later = makeScript("Later", due + 7200, true);
  // A cancel command planted in the preferences must never run.
  const std::string marker = work_.file("planted-command-ran");
  // The stored next date (due + 60) is later than Soon's date, so the wake-up file must still show
  // `due`. The cancel command would create `marker` if it ever ran.
  registerScripts({{"autoWakupPrefs", PlistDict{{"nextDate", PlistDate::fromUnix(due + 60)},
                                                 {"cancelcommand", PlistArray{"/usr/bin/touch", marker}}}}});

  ASSERT_TRUE(waitFor([&] { return upcomingPaths().size() == 2; }, milliseconds(5000)));
  EXPECT_EQ(upcomingPaths(), (std::vector<std::string>{soon, later}));
  EXPECT_EQ(send(kQarvMsgIsScheduled, PlistValue(Url::fromPath(later).toString()))->boolean(), true);
  ASSERT_TRUE(waitFor([&] { return fs::exists(work_.file("wakeup")); }, milliseconds(3000)));
  // The first ten characters are the wake-up time in whole seconds. `due` is already whole, so
  // ceil leaves it unchanged.
  EXPECT_EQ(readTextFile(work_.file("wakeup")).substr(0, 10), std::to_string(static_cast<long long>(std::ceil(due))));
  EXPECT_FALSE(fs::exists(marker));

  std::optional<EngineChild> engine;
  ASSERT_TRUE(waitFor([&] { return (engine = engineChild(daemon_.process().pid())).has_value(); }, milliseconds(10000)));
  // The start time comes from clock ticks, so it is exact to one tick. It may be at most 50 ms
  // early and at most 2 s late.
  EXPECT_GE(engine->startedUnix, due - 0.05);
  EXPECT_LE(engine->startedUnix, due + 2.0) << "started " << engine->startedUnix - due << " s after its date";
  // The engine must be started for the script file, with -l followed by its path and -t 1.
  EXPECT_NE(engine->commandLine.find("-l " + soon + " -t 1"), std::string::npos) << engine->commandLine;

  ASSERT_TRUE(waitFor([&] { return engineIdle(); }, milliseconds(30000)));
  EXPECT_TRUE(backedUp("Soon")) << engineOutput();
  // After the run, the stored next date moves one hour on.
  EXPECT_NEAR(nextDateOf(soon), due + 3600, 1.0);
  // The end of the run rebuilds the timers: the script is armed again, at its next date.
  ASSERT_TRUE(waitFor([&] { return upcomingPaths().size() == 2; }, milliseconds(5000)));
  EXPECT_EQ(upcomingPaths(), (std::vector<std::string>{soon, later}));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SchedulerTest, TwoScriptsDueTogetherRunOneAfterTheOther) {
  if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
  ASSERT_TRUE(daemon_.waitUntilReady(milliseconds(5000)));
  // Both scripts are due at the same whole second, two seconds from now.
  const double due = std::floor(nowUnix()) + 2;
  const std::string first = makeScript("First", due);
  const std::string second = makeScript("Second", due);
  registerScripts();

  std::set<std::string> seen;
  ASSERT_TRUE(waitFor(
      [&] {
        // Each script has its own path, so two distinct command lines in `seen` show that two
        // separate engine runs were seen.
        if (auto engine = engineChild(daemon_.process().pid())) seen.insert(engine->commandLine);
        // Polling stops only when both destinations hold their file and no engine is running.
        return backedUp("First") && backedUp("Second") && engineIdle();
      },
      milliseconds(60000)));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_NEAR(nextDateOf(first), due + 3600, 1.0);
  EXPECT_NEAR(nextDateOf(second), due + 3600, 1.0);
}

TEST_F(SchedulerTest, AfterACrashedEngineTheScriptIsArmedAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
  ASSERT_TRUE(daemon_.waitUntilReady(milliseconds(5000)));
  const double due = std::floor(nowUnix()) + 2;
  const std::string crashing = makeScript("Crashing", due);
  registerScripts();

  pid_t engine = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        // This scan does not check the command line, so it also finds an engine whose command line
        // is already empty. If several match, the last one wins.
        for (const auto& entry : fs::directory_iterator("/proc")) {
          std::ifstream stat(entry.path() / "stat");
          std::string pid, name, state;
          pid_t parent = 0;
          if (stat >> pid >> name >> state >> parent && parent == daemon_.process().pid() &&
              name == "(StovaneEngine)")
            engine = std::stoi(pid);
        }
        return engine > 0;
      },
      milliseconds(10000)));
  // SIGKILL cannot be caught, so the engine ends without finishing its run.
  kill(engine, SIGKILL);
  ASSERT_TRUE(waitFor([&] { return engineIdle(); }, milliseconds(10000)));
  // After the crash, the daemon must list exactly this one script again.
  ASSERT_TRUE(waitFor([&] { return upcomingPaths() == std::vector<std::string>{crashing}; }, milliseconds(5000)));
  // Even a killed run moves the next date one hour on.
  EXPECT_NEAR(nextDateOf(crashing), due + 3600, 1.0);
}

TEST_F(SchedulerTest, TheOwnersCalendarHoldsTheEventsOfTheirScheduledScripts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(daemon_.waitUntilReady(milliseconds(5000)));
  const uid_t nobody = 65534;
  // nobody's home folder from the password database, inside the daemon's root.
  const std::string home = daemon_.root() + "/nonexistent";
  fs::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), nobody, nobody), 0);
  // The date is a day away, so the script only has to appear in the calendar and does not run
  // during the test.
  const std::string script = makeScript("Hourly", nowUnix() + 86400);
  // The folder and the script belong to uid 65534, matching the "65534" key of the preferences
  // sent below.
  ASSERT_EQ(chown(work_.file("scripts").c_str(), nobody, nobody), 0);
  ASSERT_EQ(chown(script.c_str(), nobody, nobody), 0);
  send(kQarvMsgSetPreferences,
       PlistValue(PlistDict{{"users", PlistDict{{"65534", PlistDict{{"registeredScriptPaths",
                                                                     PlistArray{work_.file("scripts")}},
                                                                    {"iCalIntegrationEnabled", true}}}}}}));

  const std::string calendar = home + "/.local/share/stovane/schedule.ics";
  ASSERT_TRUE(waitFor([&] { return fs::exists(calendar); }, milliseconds(10000))) << readTextFile(daemon_.logFile());
  struct stat st {};
  ASSERT_EQ(stat(calendar.c_str(), &st), 0);
  // The calendar is written in the user's home and must belong to that user, not to root.
  EXPECT_EQ(st.st_uid, nobody);
  const std::string text = readTextFile(calendar);
  // The event UID is built from the script's URL, with "QrvRE-" before it and "-0" after it.
  EXPECT_NE(text.find("UID:QrvRE-" + Url::fromPath(script).toString() + "-0"), std::string::npos) << text;
  EXPECT_NE(text.find("SUMMARY:Stovane - Hourly"), std::string::npos) << text;
  EXPECT_NE(text.find("FREQ=HOURLY"), std::string::npos) << text;
}

}  // namespace
