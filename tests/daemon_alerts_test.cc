// The daemon's queue of messages for the agent and its backup reminders, over its real socket and
// bus. The console's user comes from a test file; errors are produced by a launch refused while a
// stand-in engine holds the run (error 20003), which goes through the same queue as every error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "NotificationCenter.h"
#include "QarvDaemonMessage.h"
#include "QarvDistributedNotificationNames.h"
#include "RunLoop.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
constexpr uid_t kNobody = 65534;
// Error number expected when a launch is refused because the engine is still running a run.
constexpr int kEngineBusy = 20003;
// Error number of a backup reminder in a user's queue.
constexpr int kBackupReminder = 20001;

// Installed as StovaneEngine: it loops while a file named "hold" exists in its own folder and
// exits 0 once it is gone, so the test decides how long a run lasts.
const char kHoldingEngine[] = R"(#!/bin/sh
while [ -e "$(dirname "$0")/hold" ]; do sleep 0.02; done
exit 0
)";

// Wall-clock time in Unix seconds, with its fraction.
double nowUnix() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// How many of `errors` have the number `code` (a refused launch's stand-in run also ends in its
// own way, which may queue errors of other numbers).
long countOf(const PlistValue& errors, int code) {
  // Anything but an array counts as no matches; entries without an integer "code" count as code 0.
  if (!errors.isArray()) return 0;
  return std::count_if(errors.array().begin(), errors.array().end(), [code](const PlistValue& error) {
    const PlistValue* number = error.find("code");
    return number && number->integerOr(0) == code;
  });
}

// A zeroed time when stat fails, so a missing file compares older than any real time.
struct timespec modificationTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return st.st_mtim;
}

class DaemonAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
    chmod(work_.path().c_str(), 0755);
    engineFolder_ = work_.file("libexec");
    std::filesystem::create_directories(engineFolder_);
    // The daemon finds this script through STOVANE_LIBEXEC, set in startDaemon.
    writeTextFile(engineFolder_ + "/StovaneEngine", kHoldingEngine);
    chmod((engineFolder_ + "/StovaneEngine").c_str(), 0755);
    console_ = work_.file("console");
    // "0" puts root at the console by default; tests that want another user write the file before
    // startDaemon.
    writeTextFile(console_, "0");
  }

  // Kept apart from SetUp so the console file can be written first; daemon_ is an optional so a
  // case loop can reset it and start a fresh daemon.
  void startDaemon() {
    daemon_.emplace("system", std::vector<std::string>{"STOVANE_LIBEXEC=" + engineFolder_,
                                                       "STOVANE_CONSOLE_USER_FILE=" + console_});
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(5000)));
    folder_ = daemon_->runtimeFolder();
    // Tests take this file's creation or newer time as the daemon starting a user's agent.
    signal_ = folder_ + "/.startAgent";
  }

  // Root's script, whose second launch during its run is refused and reported to root as 20003.
  void reportEngineBusy() {
    // The script is made on the first call and reused by the later ones.
    if (script_.empty()) {
      const std::string dir = work_.file("busy");
      std::filesystem::create_directories(dir + "/src");
      script_ = dir + "/Busy.stovane";
      CommandResult made = runCommand({builtProgram("stovane"), "new", "backup", "Busy", "--source", dir + "/src",
                                       "--dest", dir + "/dst", "-o", script_});
      ASSERT_EQ(made.exitStatus, 0) << made.err;
    }
    // With the hold file present the first launch stays in progress, so the second is refused and
    // queues 20003; removing the file lets the run end, and waiting for CanRunScript leaves the
    // next call a free engine.
    writeTextFile(engineFolder_ + "/hold", "");
    ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script_))));
    EXPECT_FALSE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script_))));
    std::filesystem::remove(engineFolder_ + "/hold");
    ASSERT_TRUE(waitForTrue(folder_, kQarvMsgCanRunScript));
  }

  PlistValue rootEntry(const std::string& key) {
    // Root's entry is users/"0" of the preferences; when it or the key is missing, an empty array
    // comes back, which countOf reads as no matches.
    PlistValue all = request(folder_, kQarvMsgPreferences).value_or(PlistDict{});
    const PlistValue* users = all.find("users");
    const PlistValue* entry = users ? users->find("0") : nullptr;
    const PlistValue* value = entry ? entry->find(key) : nullptr;
    return value ? *value : PlistValue(PlistArray{});
  }

  // Polls root's entry until `done` holds for the value at `key` (announcements are asynchronous).
  bool waitForRootValue(const std::string& key, const std::function<bool(const PlistValue&)>& done) {
    // 250 tries 20 ms apart, about 5 s.
    for (int attempt = 0; attempt < 250; ++attempt) {
      if (done(rootEntry(key))) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  static bool waitForFile(const std::string& path, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(path)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  TestTempDir work_;
  std::string engineFolder_;
  std::string console_;
  std::string script_;
  std::optional<DaemonUnderTest> daemon_;
  std::string folder_;
  std::string signal_;
};

TEST_F(DaemonAlerts, AnErrorIsQueuedOnceAnnouncedAndStartsTheAgentOfTheUserAtTheConsole) {
  startDaemon();
  // A signal file left from before, with an old time: the daemon moves its time on.
  writeTextFile(signal_, "");
  chmod(signal_.c_str(), 0600);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, signal_.c_str(), old, 0), 0);

  RunLoop loop;
  NotificationCenter bus(loop, folder_ + "/notifications");
  int announced = 0;
  // Counts error-sent announcements that come from root.
  bus.addObserver(kQarvAlertsErrorSentNotificationName, std::nullopt, PeerRule::rootOnly(),
                  [&](const Notification&) { ++announced; });

  reportEngineBusy();
  reportEngineBusy();  // the same error again: announced, not queued twice
  ASSERT_TRUE(waitForRootValue("Errors", [](const PlistValue& errors) { return countOf(errors, kEngineBusy) > 0; }));
  // Two announcements are awaited even though only one entry is queued.
  EXPECT_TRUE(loop.runUntil([&] { return announced >= 2; }, milliseconds(5000))) << announced;
  EXPECT_EQ(countOf(rootEntry("Errors"), kEngineBusy), 1);
  EXPECT_GT(modificationTime(signal_).tv_sec, old[1].tv_sec);
  struct stat st {};
  ASSERT_EQ(stat(signal_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "every user's watcher reads it";

  // Another user's agent finds nothing of root's; root's agent takes the error once.
  const std::string folder = folder_;
  // In a child that has become nobody, the next-error request must get no reply.
  ForkedChild nobody([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    self.report(request(folder, kQarvMsgNextError) ? "got one" : "none");
    return 0;
  });
  EXPECT_EQ(nobody.nextLine(milliseconds(5000)), "none");
  EXPECT_EQ(nobody.wait(), 0);
  // Each request hands out the next error and takes it off the queue; then the reply is empty.
  PlistArray taken;
  // Drains the queue; the cap of 10 stops the loop if the same errors keep coming back.
  while (std::optional<PlistValue> next = request(folder_, kQarvMsgNextError)) {
    taken.push_back(*next);
    ASSERT_LT(taken.size(), 10u) << "the same errors are handed out again";
  }
  EXPECT_EQ(countOf(PlistValue(taken), kEngineBusy), 1);
  EXPECT_EQ(countOf(rootEntry("Errors"), kEngineBusy), 0);
  // A drained queue stays an empty array rather than going away.
  EXPECT_TRUE(rootEntry("Errors").isArray());
}

TEST_F(DaemonAlerts, AnErrorForAUserAwayStartsNoAgentUntilThatUserLogsIn) {
  // With nobody at the console, root's error must not start an agent.
  writeTextFile(console_, std::to_string(kNobody));
  startDaemon();
  reportEngineBusy();
  ASSERT_TRUE(waitForRootValue("Errors", [](const PlistValue& errors) { return countOf(errors, kEngineBusy) == 1; }));
  std::this_thread::sleep_for(milliseconds(300));  // several looks at the console by the daemon
  EXPECT_FALSE(std::filesystem::exists(signal_)) << "the agent was started for a user who is away";

  // Putting root at the console must create the signal file within 5 s.
  writeTextFile(console_, "0");
  EXPECT_TRUE(waitForFile(signal_, milliseconds(5000))) << "root's login did not start the agent";
}

TEST_F(DaemonAlerts, AReminderIsShownToTheUserAtTheConsoleAndPostponedForOneAway) {
  struct Case {
    const char* console;
    bool shown;
    double nextAfter;
  };
  // Root at the console gets the reminder and the next one a day later; an empty console gets
  // none, and the next one is 1800 s later.
  for (const Case& c : {Case{"0", true, 86400}, Case{"", false, 1800}}) {
    SCOPED_TRACE(std::string("console: \"") + c.console + "\"");
    writeTextFile(console_, c.console);
    startDaemon();
    // The last reminder two days ago with a one-day interval makes a reminder due at once.
    const PlistDate lastRun = PlistDate::fromUnix(std::floor(nowUnix()) - 2 * 86400);
    PlistDict root{{"reminderEnabled", true}, {"reminderDayInterval", 1}, {"lastReminderDate", lastRun}};
    request(folder_, kQarvMsgSetPreferences, PlistValue(PlistDict{{"users", PlistDict{{"0", root}}}}));

    ASSERT_TRUE(waitForRootValue("nextReminderDate", [](const PlistValue& next) { return next.isDate(); }));
    const double expected = nowUnix() + c.nextAfter;
    // Within 60 s of the expected time, allowing for the daemon's delay.
    EXPECT_NEAR(rootEntry("nextReminderDate").date().toUnix(), expected, 60);
    const PlistArray errors = rootEntry("Errors").array();
    if (c.shown) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(countOf(PlistValue(errors), kBackupReminder), 1);
      const PlistValue* info = errors[0].find("userInfo");
      ASSERT_TRUE(info && info->find("lastBackup"));
      EXPECT_EQ(info->find("lastBackup")->date(), lastRun);
      EXPECT_TRUE(waitForFile(signal_, milliseconds(5000)));
    } else {
      EXPECT_TRUE(errors.empty()) << "a reminder was queued for a user who is away";
    }
    // Each case starts its own daemon, which reads that case's console file.
    daemon_.reset();
  }
}

TEST_F(DaemonAlerts, TheAgentTurnsItsUsersReminderOffAndBadValuesAreRefused) {
  startDaemon();
  // Turning the reminder off with interval 0 is accepted.
  EXPECT_TRUE(isTrue(request(folder_, kQarvMsgSetReminder,
                             PlistValue(PlistDict{{"reminderEnabled", false}, {"reminderDayInterval", 0}}))));
  ASSERT_TRUE(waitForRootValue("reminderEnabled", [](const PlistValue& v) { return v.isBool() && !v.boolean(); }));
  EXPECT_EQ(rootEntry("reminderDayInterval").integer(), 0);
  // Each is refused with false: a non-boolean flag, a negative interval, an empty dictionary and a
  // value that is not a dictionary.
  for (const PlistValue& bad : {PlistValue(PlistDict{{"reminderEnabled", "no"}}),
                                PlistValue(PlistDict{{"reminderDayInterval", -1}}), PlistValue(PlistDict{}),
                                PlistValue("off")}) {
    std::optional<PlistValue> reply = request(folder_, kQarvMsgSetReminder, bad);
    EXPECT_TRUE(reply && reply->isBool() && !reply->boolean());
  }
}

}  // namespace
