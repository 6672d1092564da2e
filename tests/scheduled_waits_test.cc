// Runs that start by themselves, and who is at the computer. A user's own daemon (user mode) runs
// the user's scheduled scripts whoever holds the seat. The system daemon holds a user's scheduled
// run while someone else (or nobody) is at the seat, logs that once, and "stovane list" and
// "stovane schedule" tell the user why. Users learn only of their own schedules.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "QarvBackupScript.h"
#include "QarvDaemonMessage.h"
#include "QarvLocalFileSystemObject.h"
#include "TestSupport.h"
#include "Url.h"
#include "UserAccount.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

// Wall-clock seconds since the epoch, as a double so it can be floored or shifted by whole seconds
// when building schedule dates.
double nowUnix() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Polls `done` every 50 ms and returns true as soon as it holds; it returns false only once a
// check fails after the deadline has passed, so `done` is always called at least once, even with a
// zero timeout.
bool waitFor(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

// An hourly backup of `folder`/src into `folder`/dst, due at each of `dates`, in a folder and file
// that belong to `owner`, registered nowhere yet.
std::string makeScript(const std::string& folder, uid_t owner, const std::vector<double>& dates) {
  // The backup reads src and writes into dst, so both must exist, and src needs a file for
  // `copied` to find later.
  fs::create_directories(folder + "/src");
  fs::create_directories(folder + "/dst");
  writeTextFile(folder + "/src/file.txt", "data");
  QarvBackupScript script("Hourly");
  script.addSource(std::make_unique<QarvLocalFileSystemObject>(folder + "/src"));
  script.setDestination(std::make_unique<QarvLocalFileSystemObject>(folder + "/dst"));
  script.setUid(owner);
  // Only a script owned by uid 0 is marked to run as root; kNobody's script is not.
  script.setRunAsRoot(owner == 0);
  QarvSchedulingOptions& scheduling = script.mutableSchedulingOptions();
  scheduling.schedulingEnabled = true;
  // Each date becomes its own entry that repeats every hour starting at that date, so two dates
  // give two independent hourly series.
  for (double date : dates)
    scheduling.schedulingTable.emplace_back(1, QarvSchedulingEntry::kHours, PlistDate::fromUnix(date));
  const std::string file = folder + "/Hourly.stovane";
  script.saveAs(file);
  // The recursive iterator skips `folder` itself, which is why it is chowned separately
  // afterwards. lchown changes a link itself rather than its target, and a failed chown is
  // recorded without stopping the test.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    EXPECT_EQ(lchown(entry.path().c_str(), owner, owner), 0);
  EXPECT_EQ(chown(folder.c_str(), owner, owner), 0);
  return file;
}

// Builds {"<uid as decimal>": {"registeredScriptPaths": [folder]}}; the folder holding the scripts
// is registered, not the script file.
PlistValue registration(uid_t owner, const std::string& folder) {
  return PlistDict{{std::to_string(owner), PlistDict{{"registeredScriptPaths", PlistArray{folder}}}}};
}

// Searches dst at any depth, because the backup may place the copy in a subfolder below dst.
bool copied(const std::string& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder + "/dst"))
    if (entry.path().filename() == "file.txt") return true;
  return false;
}

TEST(ScheduledWaits, AUsersOwnDaemonRunsTheirScheduledScriptWhoeverHoldsTheSeat) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a daemon as another user";
  TestTempDir work;
  // 0755 lets the daemon, running as kNobody, reach the console file, the log and the job folder
  // under this root-owned temporary folder.
  chmod(work.path().c_str(), 0755);
  // A seat where nobody is logged in.
  writeTextFile(work.file("console"), "");
  const std::string root = work.file("root");
  fs::create_directories(root);
  // The daemon runs as kNobody, so the root folder it works in must belong to that user.
  ASSERT_EQ(chown(root.c_str(), kNobody, kNobody), 0);
  const std::string log = work.file("daemon.log");
  writeTextFile(log, "");
  // World-writable so the kNobody daemon can append to a file that root created.
  chmod(log.c_str(), 0666);
  // Due three whole seconds from now, so the run comes soon after registration.
  const std::string script = makeScript(work.file("job"), kNobody, {std::floor(nowUnix()) + 3});

  ChildProcess::Options options;
  options.argv = {builtProgram("StovaneDaemon"), "--log", "stderr"};
  options.environment = {"STOVANE_ROOT=" + root,
                         "STOVANE_MODE=user",
                         "STOVANE_LOG_FILE=" + log,
                         "STOVANE_TIME_SCALE=0.01",
                         "STOVANE_CONSOLE_USER_FILE=" + work.file("console"),
                         "STOVANE_POWER=none",
                         "STOVANE_WAKEUP=none",
                         "PATH=/usr/bin:/bin"};
  options.user = UserAccount::byUid(kNobody);
  options.err = ChildProcess::Stream::file(root + "/daemon.stderr");
  ChildProcess daemon = ChildProcess::start(options);
  // The port of a user's daemon answers that user alone.
  const std::string folder = root + "/run/user/" + std::to_string(kNobody) + "/stovane";
  const std::string jobs = work.file("job");
  // Registration runs in a forked child that becomes kNobody, since this port answers no one else,
  // including root.
  ForkedChild user([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    // Each ping allows 500 ms, and a thrown error counts as not ready yet, for up to 5 s in all.
    const bool ready = waitFor(
        [&] {
          try {
            return request(folder, kQarvMsgPing, std::nullopt, milliseconds(500)).has_value();
          } catch (const std::exception&) {
            return false;
          }
        },
        milliseconds(5000));
    if (ready) request(folder, kQarvMsgSetPreferences, PlistValue(PlistDict{{"users", registration(kNobody, jobs)}}));
    self.report(ready ? "registered" : "no daemon");
    return 0;
  });
  // The child's report is the only signal of whether registration happened; if it never arrives,
  // the daemon's stderr and log are printed.
  ASSERT_EQ(user.nextLine(milliseconds(10000)), "registered")
      << readTextFile(root + "/daemon.stderr") << readTextFile(log);
  EXPECT_EQ(user.wait(), 0);

  EXPECT_TRUE(waitFor([&] { return copied(work.file("job")); }, milliseconds(30000))) << readTextFile(log);
  // The seat is empty, yet a user-mode daemon must not log that it holds the run.
  EXPECT_EQ(readTextFile(log).find("does not start"), std::string::npos) << readTextFile(log);
  daemon.terminate();
  daemon.waitFor(milliseconds(5000));
}

class SystemScheduleTest : public ::testing::Test {
 protected:
  // work_ is declared before daemon_, so it is constructed first and work_.file is valid in this
  // initializer; reordering the fields would break that.
  SystemScheduleTest()
      : daemon_("system", {"STOVANE_WAKEUP=none", "STOVANE_CONSOLE_USER_FILE=" + work_.file("console")}) {
    chmod(work_.path().c_str(), 0755);
    writeTextFile(work_.file("console"), "");  // a seat, nobody logged in at it
  }

  std::optional<PlistValue> send(std::int32_t message, const std::optional<PlistValue>& argument = std::nullopt) {
    return request(daemon_.runtimeFolder(), message, argument);
  }

  // "stovane ARGS..." as nobody, pointed at this daemon.
  CommandResult stovaneAsNobody(std::vector<std::string> arguments) {
    // runuser prepends itself so the CLI runs as nobody, with the daemon's environment.
    arguments.insert(arguments.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--", builtProgram("stovane")});
    std::map<std::string, std::string> env;
    // Each "NAME=value" entry is split at its first '=', so a value may itself contain '='.
    for (const std::string& entry : daemon_.environment())
      env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    env["STOVANE_CONSOLE_USER_FILE"] = work_.file("console");
    return runCommand(arguments, env);
  }

  TestTempDir work_;
  DaemonUnderTest daemon_;
};

TEST_F(SystemScheduleTest, AUsersRunWaitsForThemAtTheSeatSaysSoOnceAndInTheList) {
  if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
  ASSERT_TRUE(daemon_.waitUntilReady(milliseconds(5000)));
  const double due = std::floor(nowUnix()) + 2;
  // Due twice in a row: both runs are refused, the wait is logged once.
  const std::string script = makeScript(work_.file("job"), kNobody, {due, due + 3});
  send(kQarvMsgSetPreferences, PlistValue(PlistDict{{"users", registration(kNobody, work_.file("job"))}}));

  // The exact wording the daemon logs when it holds the run of a user who is not at the seat.
  const std::string waitLine = "the run of " + script + " does not start: it waits until nobody (uid 65534)";
  auto waitLines = [&] {
    int count = 0;
    for (const std::string& line : daemon_.logLines()) count += line.find(waitLine) != std::string::npos;
    return count;
  };
  // Once both dates have passed without a run, the next hourly occurrence lies more than 60 s
  // after `due`. For example, with due = 1000 the entries fall at 1000 and 1003, and the next one
  // is at 4600 or later, so the check passes only after both refusals.
  ASSERT_TRUE(
      waitFor([&] { return QarvScript::load(script)->schedulingOptions()->nextExecution()->toUnix() > due + 60; },
              milliseconds(20000)))
      << readTextFile(daemon_.logFile());
  // Two refused runs still give exactly one log line.
  EXPECT_EQ(waitLines(), 1) << readTextFile(daemon_.logFile());
  EXPECT_FALSE(copied(work_.file("job")));

  CommandResult list = stovaneAsNobody({"list"});
  EXPECT_EQ(list.exitStatus, 0) << list.err;
  EXPECT_NE(list.out.find("  waiting: it waits until nobody (uid 65534) is the active user"), std::string::npos)
      << list.out;
  CommandResult schedule = stovaneAsNobody({"schedule", script, "--every", "1d"});
  EXPECT_EQ(schedule.exitStatus, 0) << schedule.err;
  // Without --when-logged-out the CLI warns on stderr that the run will wait; adding that flag
  // removes the warning, so stderr must be empty.
  EXPECT_NE(schedule.err.find("warning: as things are now the run waits until nobody"), std::string::npos)
      << schedule.err;
  schedule = stovaneAsNobody({"schedule", script, "--every", "1d", "--when-logged-out"});
  EXPECT_EQ(schedule.exitStatus, 0) << schedule.err;
  EXPECT_EQ(schedule.err, "");
}

TEST_F(SystemScheduleTest, AUserLearnsOnlyOfTheirOwnSchedules) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(daemon_.waitUntilReady(milliseconds(5000)));
  // A day ahead, so neither script runs while the test is going on.
  const double later = nowUnix() + 86400;
  const std::string roots = makeScript(work_.file("roots"), 0, {later});
  // Sixty seconds after root's script, which fixes the order in the list: root's first, then
  // theirs.
  const std::string theirs = makeScript(work_.file("theirs"), kNobody, {later + 60});
  PlistDict users = registration(0, work_.file("roots")).dict();
  // The keys "0" and "65534" differ, so merge keeps both users' registrations.
  users.merge(registration(kNobody, work_.file("theirs")).dict());
  send(kQarvMsgSetPreferences, PlistValue(PlistDict{{"users", users}}));

  // Turns each URL in an array reply into a path; a missing or non-array reply gives an empty
  // list.
  auto listed = [](const std::optional<PlistValue>& reply) {
    std::vector<std::string> paths;
    if (reply && reply->isArray())
      for (const auto& item : reply->array()) paths.push_back(Url::parse(item.find("URL")->string()).path());
    return paths;
  };
  ASSERT_TRUE(waitFor([&] { return listed(send(kQarvMsgNextScheduledScripts)).size() == 2; }, milliseconds(5000)));
  EXPECT_EQ(listed(send(kQarvMsgNextScheduledScripts)), (std::vector<std::string>{roots, theirs}));

  const std::string folder = daemon_.runtimeFolder();
  ForkedChild user([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    // Acting as kNobody, the child reports every listed path, then whether each of the two scripts
    // counts as scheduled.
    for (const std::string& path : listed(request(folder, kQarvMsgNextScheduledScripts))) self.report("lists " + path);
    for (const std::string& path : {roots, theirs})
      self.report(path + (isTrue(request(folder, kQarvMsgIsScheduled, PlistValue(Url::fromPath(path).toString())))
                              ? " scheduled"
                              : " unknown"));
    return 0;
  });
  // Only theirs is listed, so the next line must already be the verdict for root's script, which
  // kNobody sees as unknown.
  EXPECT_EQ(user.nextLine(milliseconds(10000)), "lists " + theirs);
  EXPECT_EQ(user.nextLine(milliseconds(10000)), roots + " unknown");
  EXPECT_EQ(user.nextLine(milliseconds(10000)), theirs + " scheduled");
  EXPECT_EQ(user.wait(), 0);
}

}  // namespace
