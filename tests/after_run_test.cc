// The work the daemon does after each run, through a real daemon and real engine runs of scripts
// owned by an unprivileged user: the script points at its newest log and stays its owner's, old
// logs of that script alone are removed (never a link or a bundle recorded for someone else), the
// owner's agent gets one error per failed run unless the daemon is told not to, and the run
// appears in the owner's calendar beside their own events.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "PlistFile.h"
#include "QarvDaemonMessage.h"
#include "QarvScript.h"
#include "QarvScriptExecution.h"
#include "TestSupport.h"
#include "Url.h"
#include "UserAccount.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

bool waitFor(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// iCalendar text with its long lines joined again.
std::string unfolded(std::string text) {
  for (const std::string fold : {"\r\n ", "\n "})
    for (auto at = text.find(fold); at != std::string::npos; at = text.find(fold, at)) text.erase(at, fold.size());
  return text;
}

uid_t ownerOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class AfterRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "runs scripts of another user";
    chmod(work_.path().c_str(), 0755);
    daemon_.emplace("system");
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
    logs_ = daemon_->root() + "/var/log/stovane";
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << readTextFile(daemon_->logFile());
  }

  // A backup script of nobody's, made by nobody, in a folder of theirs: <name>/src (one file, and
  // `unreadable` files only root may read) into <name>/dst.
  std::string makeScript(const std::string& name, int unreadable = 0) {
    const std::string folder = work_.file(name);
    fs::create_directories(folder + "/src");
    fs::create_directories(folder + "/dst");
    writeTextFile(folder + "/src/a.txt", "a");
    for (int i = 0; i < unreadable; ++i) {
      const std::string secret = folder + "/src/secret" + std::to_string(i);
      writeTextFile(secret, "secret");
      chmod(secret.c_str(), 0600);
    }
    for (const std::string& path : {folder, folder + "/src", folder + "/dst"}) chown(path.c_str(), kNobody, kNobody);
    const std::string file = folder + "/" + name + ".stovane";
    EXPECT_EQ(asNobody({"new", "backup", name, "--source", folder + "/src", "--dest", folder + "/dst", "-o", file}), 0);
    EXPECT_EQ(ownerOf(file), kNobody);
    return file;
  }

  // "stovane ARGS..." as nobody; its exit status, and its standard output in `shown`.
  int asNobody(const std::vector<std::string>& args, std::string* shown = nullptr) {
    ChildProcess::Options options;
    options.argv = {builtProgram("stovane")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = daemon_->environment();
    options.environment.push_back("PATH=/usr/bin:/bin");
    options.user = UserAccount::byUid(kNobody);
    // Opened after the switch to nobody: in a folder of theirs.
    const std::string outputs = work_.file("nobody-output");
    fs::create_directories(outputs);
    chown(outputs.c_str(), kNobody, kNobody);
    options.out = ChildProcess::Stream::file(outputs + "/out");
    options.err = ChildProcess::Stream::null();
    const ChildProcess::ExitStatus status = ChildProcess::start(options).wait();
    if (shown) *shown = readTextFile(outputs + "/out");
    return status.exited() ? status.exitCode : -1;
  }

  // Runs `script` to its end and waits for its after-run work.
  void run(const std::string& script) {
    const int before = afterRunDone(script);
    ASSERT_TRUE(isTrue(send(kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script))));
    ASSERT_TRUE(waitFor([&] { return afterRunDone(script) > before; }, milliseconds(60000)));
  }

  int afterRunDone(const std::string& script) const {
    const auto lines = daemon_->logLines();
    const std::string done = "after-run work of " + script + " done";
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.ends_with(done);
    }));
  }

  std::optional<PlistValue> send(std::int32_t message, const std::optional<PlistValue>& argument = std::nullopt) {
    return request(daemon_->runtimeFolder(), message, argument);
  }

  void setPreferences(PlistDict preferences) { send(kQarvMsgSetPreferences, PlistValue(std::move(preferences))); }

  // nobody's pending errors, as numbers.
  std::vector<std::int64_t> queuedErrors() {
    std::vector<std::int64_t> codes;
    const auto preferences = send(kQarvMsgPreferences);
    const PlistValue* user = preferences ? preferences->find("users") : nullptr;
    user = user ? user->find(std::to_string(kNobody)) : nullptr;
    const PlistValue* errors = user ? user->find("Errors") : nullptr;
    if (errors && errors->isArray())
      for (const PlistValue& error : errors->array()) codes.push_back(error.find("code")->integer());
    return codes;
  }

  // The bundles in the daemon's log folder recorded for `script` of nobody's, oldest first.
  std::vector<std::string> logsOf(const std::string& script) const {
    std::vector<std::pair<double, std::string>> found;
    for (const auto& entry : fs::directory_iterator(logs_)) {
      if (entry.is_symlink() || entry.path().extension() != ".qrvlogs") continue;
      try {
        const auto record = QarvScriptExecution::load(entry.path(), false);
        if (record->scriptFilePath() == script && record->scriptOwner() == kNobody)
          found.emplace_back(record->startDate().toUnix(), entry.path());
      } catch (const std::exception&) {
      }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> bundles;
    for (const auto& [start, path] : found) bundles.push_back(path);
    return bundles;
  }

  TestTempDir work_;
  std::optional<DaemonUnderTest> daemon_;
  std::string logs_;
};

TEST_F(AfterRunTest, TheScriptPointsAtItsNewestLogAndStaysItsOwners) {
  const std::string script = makeScript("Pointed");
  run(script);
  const auto bundles = logsOf(script);
  ASSERT_EQ(bundles.size(), 1u);
  const auto loaded = QarvScript::load(script);
  ASSERT_TRUE(loaded->lastExecutionURL().has_value());
  EXPECT_EQ(*loaded->lastExecutionURL(), Url::fromPath(bundles[0] + "/Description").toString());
  EXPECT_EQ(ownerOf(script), kNobody) << "saved by its owner, not by root";
  const auto record = QarvScriptExecution::load(bundles[0], false);
  EXPECT_TRUE(record->endDate().has_value()) << "the record was finished and saved";
  EXPECT_EQ(record->scriptOwner(), kNobody);
}

TEST_F(AfterRunTest, OldLogsOfTheScriptAloneAreRemovedAsItsOwnerAsks) {
  const std::string script = makeScript("Pruned");
  const std::string other = makeScript("Other");
  run(other);
  run(other);
  run(script);
  // Planted beside the logs, older than any: a bundle recorded for the same script file but
  // another owner, and a link to a folder elsewhere that holds a copy of a real log.
  PlistValue description = PlistFile::read(logsOf(script)[0] + "/Description");
  description.dict()["startDate"] = PlistDate::fromUnix(1000000000);
  const std::string foreign = logs_ + "/Foreign.qrvlogs";
  fs::create_directories(foreign);
  PlistValue foreignDescription = description;
  foreignDescription.dict()["scriptOwner"] = std::int64_t{0};
  PlistFile::write(foreign + "/Description", foreignDescription, PlistFormat::Xml, 0600);
  const std::string elsewhere = work_.file("elsewhere.qrvlogs");
  fs::create_directories(elsewhere);
  PlistFile::write(elsewhere + "/Description", description, PlistFormat::Xml, 0600);
  fs::create_directory_symlink(elsewhere, logs_ + "/Linked.qrvlogs");

  for (int i = 0; i < 5; ++i) run(script);
  EXPECT_EQ(logsOf(script).size(), 5u) << "six runs leave five logs";
  EXPECT_EQ(logsOf(other).size(), 2u) << "another script's logs stay";
  EXPECT_TRUE(fs::exists(foreign + "/Description")) << "a bundle recorded for another owner stays";
  EXPECT_TRUE(fs::is_symlink(logs_ + "/Linked.qrvlogs"));
  EXPECT_TRUE(fs::exists(elsewhere + "/Description")) << "a link is never followed";
  // The script points at one of the logs left (dates in a log are kept to the second, so which
  // of several runs in one second is newest is the bundle's own business).
  const std::string pointed = Url::parse(*QarvScript::load(script)->lastExecutionURL()).path();
  const auto left = logsOf(script);
  EXPECT_NE(std::find(left.begin(), left.end(), fs::path(pointed).parent_path().string()), left.end()) << pointed;

  const PlistDict keepAll{{"removeOlderLogs", false}, {"numberOfLogsToKeep", 2}};
  setPreferences(PlistDict{{"users", PlistDict{{std::to_string(kNobody), keepAll}}}});
  run(script);
  EXPECT_EQ(logsOf(script).size(), 6u) << "\"removeOlderLogs\" false keeps every log";
  const PlistDict keepTwo{{"numberOfLogsToKeep", 2}};
  setPreferences(PlistDict{{"users", PlistDict{{std::to_string(kNobody), keepTwo}}}});
  run(script);
  EXPECT_EQ(logsOf(script).size(), 2u);
  EXPECT_EQ(logsOf(other).size(), 2u);
}

TEST_F(AfterRunTest, TheOwnerIsToldOfEachFailedRunUnlessTheDaemonIsToldNotTo) {
  const std::string failing = makeScript("Failing");
  fs::remove_all(work_.file("Failing/src"));
  const std::string itemErrors = makeScript("ItemErrors", 2);
  const std::string stopped = makeScript("Stopped");

  setPreferences(PlistDict{{"disableBackgroundScriptsErrorReporting", true}});
  run(failing);
  EXPECT_EQ(queuedErrors(), std::vector<std::int64_t>{}) << "the daemon setting turns it off";

  setPreferences(PlistDict{});
  run(failing);
  // Queued on the daemon's main loop, a moment after the after-run work has handed it over.
  waitFor([&] { return !queuedErrors().empty(); }, milliseconds(5000));
  ASSERT_EQ(queuedErrors(), std::vector<std::int64_t>{20004}) << "one error for one failed run";
  const auto preferences = send(kQarvMsgPreferences);
  const PlistValue* error = preferences->find("users")->find(std::to_string(kNobody))->find("Errors");
  const PlistValue* execution = error->array()[0].find("userInfo")->find("Execution");
  ASSERT_NE(execution, nullptr);
  EXPECT_EQ(execution->find("scriptFilePath")->string(), failing);

  run(itemErrors);
  waitFor([&] { return queuedErrors().size() > 1; }, milliseconds(5000));
  EXPECT_EQ(queuedErrors(), (std::vector<std::int64_t>{20004, 20005}));

  // Killed at once, the run ends stopped by its user (5000), which is no news to them.
  const int before = afterRunDone(stopped);
  ASSERT_TRUE(isTrue(send(kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(stopped))));
  send(kQarvMsgKillCurrentScript);
  ASSERT_TRUE(waitFor([&] { return afterRunDone(stopped) > before; }, milliseconds(60000)));
  const auto stoppedLogs = logsOf(stopped);
  ASSERT_EQ(stoppedLogs.size(), 1u);
  EXPECT_EQ(QarvScriptExecution::load(stoppedLogs[0], false)->fatalError()->code(), 5000);
  EXPECT_EQ(queuedErrors(), (std::vector<std::int64_t>{20004, 20005}));
}

TEST_F(AfterRunTest, TheRunIsAddedToTheOwnersCalendarBesideTheirOwnEvents) {
  const std::string script = makeScript("Calendared");
  const std::string home = daemon_->root() + UserAccount::byUid(kNobody).home;
  const std::string calendar = home + "/.local/share/stovane/schedule.ics";
  fs::create_directories(fs::path(calendar).parent_path());
  writeTextFile(calendar,
                "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Someone//Else//EN\r\nBEGIN:VEVENT\r\n"
                "UID:dentist-1\r\nSUMMARY:Dentist\r\nDTSTAMP:20261201T090000Z\r\n"
                "DTSTART:29991201T090000Z\r\nDTEND:29991201T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  for (std::string path = calendar; path.size() > daemon_->root().size(); path = fs::path(path).parent_path())
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);

  run(script);
  EXPECT_EQ(readTextFile(calendar).find("QrvRun-"), std::string::npos) << "off unless the owner asks";

  setPreferences(PlistDict{{"users", PlistDict{{std::to_string(kNobody), PlistDict{{"iCalIntegrationEnabled", true}}}}}});
  run(script);
  const std::string text = unfolded(readTextFile(calendar));
  const std::string newest = fs::path(Url::parse(*QarvScript::load(script)->lastExecutionURL()).path()).parent_path();
  EXPECT_NE(text.find("UID:QrvRun-" + Url::fromPath(newest).toString()), std::string::npos) << text;
  EXPECT_NE(text.find("SUMMARY:Stovane - Calendared"), std::string::npos) << text;
  EXPECT_NE(text.find("DESCRIPTION:Script:  Calendared"), std::string::npos) << text;
  EXPECT_NE(text.find("UID:dentist-1"), std::string::npos) << "the owner's own event is kept";
  EXPECT_EQ(ownerOf(calendar), kNobody);
}

TEST_F(AfterRunTest, TheOwnerSetsTheirOwnAfterRunSettingsFromTheCommandLine) {
  std::string shown;
  ASSERT_EQ(asNobody({"settings", "--json"}, &shown), 0);
  EXPECT_EQ(shown,
            "{\"iCalIntegrationEnabled\":false,\"mailReportEnabled\":false,\"numberOfLogsToKeep\":5,"
            "\"reminderDayInterval\":0,\"reminderEnabled\":false,\"removeOlderLogs\":true}\n")
      << "the daemon's defaults";
  ASSERT_EQ(asNobody({"settings", "--logs-to-keep", "2", "--remove-older-logs", "no", "--calendar", "yes",
                      "--reminder", "yes", "--reminder-days", "3", "--mail-report", "yes"},
                     &shown),
            0);
  EXPECT_NE(shown.find("logs to keep:       2 per script"), std::string::npos) << shown;
  EXPECT_NE(shown.find("reminder:           yes, every 3 days"), std::string::npos) << shown;
  const auto preferences = send(kQarvMsgPreferences);
  const PlistValue* mine = preferences->find("users")->find(std::to_string(kNobody));
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->find("numberOfLogsToKeep")->integer(), 2);
  EXPECT_FALSE(mine->find("removeOlderLogs")->boolean());
  for (const char* key : {"iCalIntegrationEnabled", "reminderEnabled", "mailReportEnabled"})
    EXPECT_TRUE(mine->find(key)->boolean()) << key;
  EXPECT_EQ(mine->find("reminderDayInterval")->integer(), 3);
  EXPECT_EQ(preferences->find("users")->find("0"), nullptr) << "root's entry untouched";

  EXPECT_EQ(asNobody({"settings", "--logs-to-keep", "0"}), 2) << "at least one log is kept";
  EXPECT_EQ(asNobody({"settings", "--calendar", "maybe"}), 2);
}

}  // namespace
