// The daemon's script engine and preferences over its real socket. A stand-in engine records the
// arguments it was started with and the checked copy of the script it was handed, runs while a
// "hold" file exists and dies of SIGSEGV when a "crash" file exists; another user is played by a
// forked child that dropped to nobody.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "PlistFile.h"
#include "QarvDaemonMessage.h"
#include "QarvScript.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
// The uid and gid 65534 that forked children take with becomeUser to act as another user; the
// tests that need them skip unless run as root, since only root can change uid.
constexpr uid_t kNobody = 65534;

// Each start appends its whole argument line to "argv", so engineArguments() reads one line per
// run in launch order; an "-a" argument makes it copy the file after it to "checked" and record
// that file's owner uid and octal mode. It then waits while "hold" exists and, if "crash" exists,
// kills itself with SIGSEGV, which the daemon reports as a crashed run with error 2.
const char kFakeEngine[] = R"(#!/bin/sh
here=$(dirname "$0")
echo "$*" >> "$here/argv"
while [ $# -gt 1 ]; do
  if [ "$1" = "-a" ]; then cp "$2" "$here/checked"; stat -c %u:%a "$2" > "$here/checked-owner"; fi
  shift
done
while [ -e "$here/hold" ]; do sleep 0.02; done
if [ -e "$here/crash" ]; then kill -SEGV $$; fi
exit 0
)";

class DaemonScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets a child that dropped to nobody pass through the work folder to the scripts and folders
    // made below it.
    chmod(work_.path().c_str(), 0755);
    engineFolder_ = work_.file("libexec");
    std::filesystem::create_directories(engineFolder_);
    writeTextFile(engineFolder_ + "/StovaneEngine", kFakeEngine);
    // The daemon runs the engine file directly, so it must be executable for its shebang line to
    // take effect.
    chmod((engineFolder_ + "/StovaneEngine").c_str(), 0755);
    daemon_.emplace("system", std::vector<std::string>{"STOVANE_LIBEXEC=" + engineFolder_});
    // An ASSERT failure in SetUp ends the test before its body runs, so no test talks to a daemon
    // that never became ready.
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(5000)));
    folder_ = daemon_->runtimeFolder();
  }

  // A backup script in its own folder, owned by `owner`.
  std::string makeScript(const std::string& name, uid_t owner, bool runAsRoot = false) {
    const std::string folder = work_.file(name);
    std::filesystem::create_directories(folder + "/src");
    const std::string file = folder + "/" + name + ".stovane";
    std::vector<std::string> argv = {builtProgram("stovane"), "new", "backup", name, "--source", folder + "/src",
                                     "--dest", folder + "/dst", "-o", file};
    // The new script has an empty source and a destination folder that does not exist yet.
    CommandResult made = runCommand(argv);
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    // Made by root, it would run as root; it is the owner's script, and asks for root as told.
    auto script = QarvScript::load(file);
    // The uid and run-as-root flag set here are what the daemon later checks a sender against,
    // e.g. "Theirs" belongs to 65534 and "AsRoot" asks for root although its owner is 65534.
    script->setUid(owner);
    script->setRunAsRoot(runAsRoot);
    script->synchronize();
    // The folder and the file are both given to the owner, so the file's ownership agrees with the
    // uid written in it.
    for (const std::string& path : {folder, file}) EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    return file;
  }

  void engineFlag(const std::string& name, bool on) {
    const std::string path = engineFolder_ + "/" + name;
    if (on) writeTextFile(path, "");
    else std::filesystem::remove(path);
  }

  // The argv file is appended to and never cleared, so this holds every run made so far in this
  // test.
  std::string engineArguments() { return readTextFile(engineFolder_ + "/argv"); }

  // Waits until the daemon reports that a new script may run, i.e. the current run, if any, has
  // ended.
  bool waitUntilIdle() { return waitForTrue(folder_, kQarvMsgCanRunScript); }

  // Root's view: the whole preferences dictionary.
  PlistValue preferences() { return request(folder_, kQarvMsgPreferences).value_or(PlistDict{}); }

  // The value at users/<uid>/<key> once it is there (announcements and saves are asynchronous).
  std::optional<PlistValue> userValue(uid_t uid, const std::string& key) {
    // Up to 100 tries 20 ms apart, about two seconds; each try fetches the whole dictionary again
    // and stops at the first one where users/<uid>/<key> exists, even if its value is an older
    // one.
    for (int attempt = 0; attempt < 100; ++attempt) {
      PlistValue all = preferences();
      const PlistValue* users = all.find("users");
      // find gives a null pointer for a missing key, so a missing "users" or uid entry just leads
      // to another try.
      const PlistValue* entry = users ? users->find(std::to_string(uid)) : nullptr;
      if (const PlistValue* value = entry ? entry->find(key) : nullptr) return *value;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return std::nullopt;
  }

  // Points the command-line tool at this test's daemon root in system mode, for runCommand.
  std::map<std::string, std::string> cliEnvironment() const {
    return {{"STOVANE_ROOT", daemon_->root()}, {"STOVANE_MODE", "system"}};
  }

  TestTempDir work_;
  std::string engineFolder_;
  std::optional<DaemonUnderTest> daemon_;
  std::string folder_;
};

// Each launch waits for the run to end first, so none is refused as busy; the preview is sent as a
// file URL, yet its line shows the plain path after -l like the other two.
TEST_F(DaemonScripts, EngineGetsExactlyTheArgumentsOfEachKindOfRun) {
  const std::string script = makeScript("Args", 0);
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script))));
  ASSERT_TRUE(waitUntilIdle());
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchPreview, PlistValue("file://" + script))));
  ASSERT_TRUE(waitUntilIdle());
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScript, PlistValue(script))));
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(engineArguments(), "-l " + script + " -t 0\n" +           // a run asked for by the user
                                   "-l " + script + " -s 1 -t 0\n" +  // a preview
                                   "-l " + script + " -t 3\n");       // a run asked for by the interface
}

TEST_F(DaemonScripts, SecondLaunchDuringARunIsRefusedAndReported) {
  const std::string script = makeScript("Busy", 0);
  // The held first run keeps the engine busy, so the second launch meets a running script.
  engineFlag("hold", true);
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script))));
  EXPECT_FALSE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script))));
  EXPECT_FALSE(isTrue(request(folder_, kQarvMsgCanRunScript)));
  // The one entry comes from the refused launch alone; the accepted one adds nothing to root's
  // Errors.
  auto errors = userValue(0, "Errors");
  ASSERT_TRUE(errors.has_value());
  ASSERT_EQ(errors->array().size(), 1u);
  // 20003 is the code the daemon stores for a launch refused because a run is going on.
  EXPECT_EQ(errors->array()[0].find("code")->integer(), 20003);

  engineFlag("hold", false);
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_NE(readTextFile(daemon_->logFile()).find("Can not launch a new script now"), std::string::npos);
}

TEST_F(DaemonScripts, EngineKilledBySigsegvIsACrashedRunWithError2) {
  const std::string script = makeScript("Crash", 0);
  engineFlag("crash", true);
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script))));
  ASSERT_TRUE(waitUntilIdle());

  auto results = userValue(0, "lastResults");
  ASSERT_TRUE(results.has_value());
  // lastResults is keyed by the script's path, so the result of this run is found under that exact
  // string.
  const PlistValue* last = results->find(script);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->find("error")->integer(), 2);
  // The run's log is kept in the daemon's own log folder, out of users' reach.
  const std::string log = last->find("log")->string();
  EXPECT_TRUE(log.starts_with(daemon_->root() + "/var/log/stovane/")) << log;
  EXPECT_TRUE(std::filesystem::exists(log + "/Description"));
  EXPECT_NE(readTextFile(daemon_->logFile()).find("crashed (error 2): ended by signal 11"), std::string::npos);
}

TEST_F(DaemonScripts, AnotherUserReachesOnlyTheirOwnPreferencesScriptsAndRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string roots = makeScript("Roots", 0);
  const std::string theirs = makeScript("Theirs", kNobody);
  // The password "s" is never read back; root later sees only that one is set.
  const PlistDict rootEntry{{"mailSettings", PlistDict{{"Password", "s"}}}};
  request(folder_, kQarvMsgSetPreferences, PlistValue(PlistDict{{"users", PlistDict{{"0", rootEntry}}}}));
  // Saves are asynchronous, so the test waits until root's entry shows before going on.
  ASSERT_TRUE(userValue(0, "mailSettings").has_value());
  // Keeps root's run going, so the intruder's kill, cancel, forged results and queued launch all
  // have a live run to aim at.
  engineFlag("hold", true);
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(roots))));

  const std::string folder = folder_;
  ForkedChild intruder([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    PlistValue seen = request(folder, kQarvMsgPreferences).value_or(PlistDict{});
    self.report(seen.find("users")->find("0") ? "sees root" : "sees own only");
    // One change aims at root's entry and one at the sender's own; only the second is expected to
    // land.
    request(folder, kQarvMsgSetPreferences,
            PlistValue(PlistDict{{"users", PlistDict{{"0", PlistDict{{"mailSettings", "stolen"}}},
                                                     {"65534", PlistDict{{"reminderEnabled", true}}}}}}));
    self.report(isTrue(request(folder, kQarvMsgLaunchPreview, PlistValue(roots))) ? "launched root's" : "refused");
    // None of these four calls is expected to end, cancel or replace root's run, as the checks
    // after the child show.
    request(folder, kQarvMsgKillCurrentScript);
    request(folder, kQarvMsgCancelLastScript);
    request(folder, kQarvMsgStopScriptWithResults, PlistValue(PlistDict{{"forged", true}}));
    request(folder, kQarvMsgLaunchScriptAfterCurrent, PlistValue(roots));
    self.report("done");
    return 0;
  });
  // The child reports in a fixed order, so each line is read in turn, each with its own ten-second
  // limit.
  EXPECT_EQ(intruder.nextLine(milliseconds(10000)), "sees own only");
  EXPECT_EQ(intruder.nextLine(milliseconds(10000)), "refused");
  EXPECT_EQ(intruder.nextLine(milliseconds(10000)), "done");
  EXPECT_EQ(intruder.wait(), 0);

  EXPECT_FALSE(isTrue(request(folder_, kQarvMsgCanRunScript))) << "root's run goes on";
  // A password comes back as true rather than its text, and "stolen" did not replace root's mail
  // settings.
  EXPECT_EQ(*userValue(0, "mailSettings"), PlistValue(PlistDict{{"Password", true}})) << "a password shows only as set";
  EXPECT_TRUE(userValue(kNobody, "reminderEnabled")->boolean()) << "their own entry took the change";
  engineFlag("hold", false);
  ASSERT_TRUE(waitUntilIdle());
  // The stand-in engine sends no results, so its run ends as crashed (error 2); the forged results
  // (which would read as a success) were not taken.
  auto results = userValue(0, "lastResults");
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(results->find(roots)->find("error")->integer(), 2) << "no forged results were recorded";

  // The same calls on their own script succeed.
  engineFlag("hold", true);
  // The same user, now on their own script: the launch is taken despite "hold", and the kill ends
  // that run.
  ForkedChild owner([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    self.report(isTrue(request(folder, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(theirs))) ? "launched"
                                                                                                     : "refused");
    request(folder, kQarvMsgKillCurrentScript);
    // Polls up to 250 times, 20 ms apart, about five seconds, for the killed run to end before
    // reporting.
    for (int attempt = 0; attempt < 250; ++attempt) {
      if (isTrue(request(folder, kQarvMsgCanRunScript))) {
        self.report("ended");
        return 0;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    self.report("still running");
    return 0;
  });
  EXPECT_EQ(owner.nextLine(milliseconds(10000)), "launched");
  EXPECT_EQ(owner.nextLine(milliseconds(10000)), "ended");
  EXPECT_EQ(owner.wait(), 0);
}

TEST_F(DaemonScripts, AdministratorRunOfAUsersScriptIsHeldUntilConfirmed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Owned by 65534 but asking to run as root, which makes a launch by its owner wait for root's
  // confirmation.
  const std::string asRoot = makeScript("AsRoot", kNobody, true);
  const std::string other = makeScript("Other", 0);
  const std::string folder = folder_;
  ForkedChild user([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    // The launch request answers true even though nothing starts; the run is held, not refused.
    self.report(isTrue(request(folder, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(asRoot))) ? "admitted"
                                                                                                     : "refused");
    return 0;
  });
  EXPECT_EQ(user.nextLine(milliseconds(10000)), "admitted");
  EXPECT_EQ(user.wait(), 0);
  EXPECT_TRUE(isTrue(request(folder_, kQarvMsgCanRunScript))) << "nothing was started";
  auto errors = userValue(kNobody, "Errors");
  ASSERT_TRUE(errors.has_value());
  // The held error, code 20002, is kept whole because a confirmation must send it back as
  // "QarvError".
  const PlistValue held = errors->array().at(0);
  EXPECT_EQ(held.find("code")->integer(), 20002);

  // Cancelling the held request leaves another run alone; confirming waits for a free engine.
  engineFlag("hold", true);
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(other))));
  // Removes the held request; the running "Other" script goes on, as the next check shows.
  request(folder_, kQarvMsgCancelLastScript);
  EXPECT_FALSE(isTrue(request(folder_, kQarvMsgCanRunScript)));
  engineFlag("hold", false);
  ASSERT_TRUE(waitUntilIdle());
  // The held request was cancelled, so root's confirmation now starts nothing.
  EXPECT_FALSE(isTrue(request(folder_, kQarvMsgConfirmLaunchScriptAsRoot, PlistValue(PlistDict{{"QarvError", held}}))));

  ForkedChild again([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    // The owner's preview launch holds a new request for the same script, and their own
    // confirmation of it is refused.
    request(folder, kQarvMsgLaunchPreview, PlistValue(asRoot));
    self.report(isTrue(request(folder, kQarvMsgConfirmLaunchScriptAsRoot, PlistValue(PlistDict{{"QarvError", held}})))
                    ? "confirmed"
                    : "refused");
    return 0;
  });
  EXPECT_EQ(again.nextLine(milliseconds(10000)), "refused") << "a user cannot confirm their own administrator run";
  EXPECT_EQ(again.wait(), 0);
  // The user rewrites the script after the daemon read it: root confirms what the daemon read.
  const std::string readByDaemon = readTextFile(asRoot);
  // The rewrite comes after the daemon read the script; the checks below show the confirmed run
  // uses the text read before it.
  writeTextFile(asRoot, readByDaemon + "<!-- rewritten -->\n");
  // Root's confirmation starts the run held by the preview, once the engine is free.
  ASSERT_TRUE(isTrue(request(folder_, kQarvMsgConfirmLaunchScriptAsRoot, PlistValue(PlistDict{{"QarvError", held}}))));
  ASSERT_TRUE(waitUntilIdle());
  // The confirmed run keeps the preview flag and reason of the request that was held, and its
  // engine reads the script as the daemon read it, from root's private copy, gone after the run.
  const std::string copy = daemon_->root() + "/var/lib/stovane/checked-run.stovane";
  // The first line is the "Other" run; the second is the confirmed run, with -a pointing at root's
  // copy and the preview's "-s 1".
  EXPECT_EQ(engineArguments(), "-l " + other + " -t 0\n-l " + asRoot + " -a " + copy + " -s 1 -t 0\n");
  EXPECT_EQ(readTextFile(engineFolder_ + "/checked"), readByDaemon);
  EXPECT_EQ(readTextFile(engineFolder_ + "/checked-owner"), "0:600\n");
  // The copy is deleted once the run has ended.
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(DaemonScripts, RegisterListAndUnregisterThroughTheCommandLine) {
  const std::string script = makeScript("Nightly", 0);
  const auto env = cliEnvironment();
  CommandResult registered = runCommand({builtProgram("stovane"), "register", script}, env);
  ASSERT_EQ(registered.exitStatus, 0) << registered.err;

  CommandResult listed = runCommand({builtProgram("stovane"), "list"}, env);
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  // The two spaces separate the name and kind from the path in the list output.
  EXPECT_NE(listed.out.find("Nightly (backup)  " + script), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("next run: not scheduled"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("last run: never"), std::string::npos) << listed.out;

  // A registered script runs by its name.
  engineFlag("crash", true);
  // With --no-wait the command returns once the run has started, hence the explicit wait after it.
  CommandResult run = runCommand({builtProgram("stovane"), "run", "Nightly", "--no-wait"}, env);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("run of " + script + " started"), std::string::npos) << run.out;
  ASSERT_TRUE(waitUntilIdle());
  // Results are saved asynchronously, so the list is read only after they show up in the
  // preferences.
  ASSERT_TRUE(userValue(0, "lastResults").has_value());
  listed = runCommand({builtProgram("stovane"), "list"}, env);
  EXPECT_NE(listed.out.find("(error 2)"), std::string::npos) << listed.out;

  CommandResult removed = runCommand({builtProgram("stovane"), "unregister", script}, env);
  EXPECT_EQ(removed.exitStatus, 0) << removed.err;
  // A second unregister of the same path finds nothing and exits with status 1.
  EXPECT_EQ(runCommand({builtProgram("stovane"), "unregister", script}, env).exitStatus, 1);
  listed = runCommand({builtProgram("stovane"), "list"}, env);
  EXPECT_NE(listed.out.find("no registered scripts"), std::string::npos) << listed.out;

  // Saved on the way out, private to root.
  daemon_->process().terminate();
  ASSERT_TRUE(daemon_->process().waitFor(milliseconds(5000)).has_value());
  const std::string file = daemon_->root() + "/var/lib/stovane/preferences.plist";
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  PlistValue saved = PlistFile::read(file);
  // The emptied list is saved as an empty array, not dropped from root's entry.
  EXPECT_EQ(*saved.find("users")->find("0")->find("registeredScriptPaths"), PlistValue(PlistArray{}));
}

}  // namespace
