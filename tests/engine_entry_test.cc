// The StovaneEngine program from the outside: its command line and exit statuses, its wait for
// the daemon, and the identity it runs with. A small daemon stand-in answers the daemon's port
// in this process: ping (late or never, when asked), the preferences, and the run's start and
// results.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "MessagePortServer.h"
#include "Paths.h"
#include "QarvBackupScript.h"
#include "QarvDaemonMessage.h"
#include "QarvEngineMessage.h"
#include "QarvError.h"
#include "QarvLocalFileSystemObject.h"
#include "RunLoop.h"
#include "ScopedEnv.h"
#include "ServedPort.h"
#include "TestSupport.h"
#include "UserAccount.h"

namespace {

// The daemon's port, served on a thread of its own.
class DaemonStandIn {
 public:
  struct Seen {
    int pings = 0;
    int starts = 0;
    std::vector<std::string> startedScripts;
    std::vector<PlistDict> results;
    std::string engineStatus;  // /proc/PID/status of the engine while it announced its run
  };

  // Answers ping from the `firstAnsweredPing`-th one on (0: never).
  DaemonStandIn(const Paths& paths, int firstAnsweredPing, PlistDict preferences = {})
      : firstAnsweredPing_(firstAnsweredPing),
        preferences_(std::move(preferences)),
        port_(paths.runtimeFolder(), kQarvDaemonPortName, 0666) {
    MessagePortServer& server = port_.server();
    server.setHandler(kQarvMsgPing, PeerRule::anyone(), [this](const MessageRequest&) -> std::optional<PlistValue> {
      std::lock_guard lock(mutex_);
      ++seen_.pings;
      if (firstAnsweredPing_ == 0 || seen_.pings < firstAnsweredPing_) return std::nullopt;
      return PlistValue("pong");
    });
    server.setHandler(kQarvMsgPreferences, PeerRule::anyone(),
                        [this](const MessageRequest&) -> std::optional<PlistValue> { return PlistValue(preferences_); });
    server.setHandler(kQarvMsgStartScript, PeerRule::anyone(),
                        [this](const MessageRequest& request) -> std::optional<PlistValue> {
                          std::string status = readTextFile("/proc/" + std::to_string(request.sender.pid) + "/status");
                          std::lock_guard lock(mutex_);
                          ++seen_.starts;
                          if (request.payload) seen_.startedScripts.push_back(request.payload->get("name", "").stringOr(""));
                          seen_.engineStatus = status;
                          return PlistValue(PlistDict{});
                        });
    server.setHandler(kQarvMsgStopScriptWithResults, PeerRule::anyone(),
                        [this](const MessageRequest& request) -> std::optional<PlistValue> {
                          std::lock_guard lock(mutex_);
                          seen_.results.push_back(request.payload && request.payload->isDict() ? request.payload->dict()
                                                                                              : PlistDict{});
                          return std::nullopt;
                        });
    port_.start();
  }

  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  Seen seen_;
  int firstAnsweredPing_;
  PlistDict preferences_;
  ServedPort port_;  // last: it stops serving before the state its handlers use goes
};

// A private install under a temporary root, in system mode, with the engine's log captured.
class EngineEntryTest : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("STOVANE_ROOT", root_.path()).set("STOVANE_MODE", "system").set("STOVANE_TIME_SCALE", "0.01");
    paths_ = std::make_unique<Paths>(Paths::Mode::System);
    paths_->createFolders();
    logFile_ = root_.file("engine.log");
    writeTextFile(logFile_, "");
    chmod(logFile_.c_str(), 0666);  // the engine may write it after taking another identity
    chmod(root_.path().c_str(), 0755);
  }

  // A runnable backup script saved in the scripts folder, owned as given.
  std::string saveScript(const std::string& name, uid_t scriptUid, bool runAsRoot, uid_t owner, mode_t mode = 0600,
                         const std::string& source = "source") {
    mkdir(root_.file("scripts").c_str(), 0755);
    mkdir(root_.file("source").c_str(), 0755);
    mkdir(root_.file("backup").c_str(), 0755);
    QarvBackupScript script(name);
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(root_.file(source)));
    script.setDestination(std::make_unique<QarvLocalFileSystemObject>(root_.file("backup")));
    script.setUid(scriptUid);
    script.setRunAsRoot(runAsRoot);
    const std::string path = root_.file("scripts/" + name + ".stovane");
    script.saveAs(path);
    EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  // A script the engine runs with its own identity, whoever runs the tests.
  std::string ownScript(const std::string& name) { return saveScript(name, getuid(), getuid() == 0, getuid()); }

  CommandResult engine(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), builtProgram("StovaneEngine"));
    return runCommand(arguments, {{"STOVANE_LOG_FILE", logFile_}});
  }
  std::string log() { return readTextFile(logFile_); }

  TestTempDir root_;
  ScopedEnv env_;
  std::unique_ptr<Paths> paths_;
  std::string logFile_;
};

int errorNumberOf(const PlistDict& results) {
  auto error = results.find("Error");
  return error == results.end() ? 0 : QarvError::fromPlist(error->second).code();
}

TEST_F(EngineEntryTest, CommandLineAndExitStatuses) {
  const std::string nightly = ownScript("Nightly");
  const std::string weekly = ownScript("Weekly");
  // A preview waits for the user after comparing; one whose source is missing ends before that.
  const std::string missingSource = saveScript("Missing", getuid(), getuid() == 0, getuid(), 0600, "no-such-source");
  PlistDict preferences{
      {"users", PlistDict{{std::to_string(getuid()), PlistDict{{"registeredScriptPaths", PlistArray{root_.file("scripts")}}}}}}};
  DaemonStandIn daemon(*paths_, 1, preferences);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool takePort = false;
    int status;
    std::string out, errStart;
    std::string startedScript;  // empty: the run is not announced to the daemon
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"no argument", {}, false, 1, "", "StovaneEngine: bad usage\n", "", ""},
      {"unknown option", {"-x", "1"}, false, 1, "bad usage", "", "", ""},
      {"option without value", {"-l"}, false, 1, "bad usage", "", "", ""},
      {"unreadable script", {"-l", root_.file("missing")}, false, 1, "", "Cannot load script: No such file", "", ""},
      {"not a script", {"-l", logFile_}, false, 1, "", "Cannot load script: Invalid argument", "", ""},
      {"port already taken", {"-l", nightly}, true, 255, "", "", "", ""},
      {"-s then -c runs normally", {"-l", nightly, "-s", "1", "-c", "1"}, false, 0, "", "", "Nightly",
       "Running script \"Nightly\" as uid " + std::to_string(getuid()) + "\n"},
      {"-c then -s 0 previews", {"-c", "1", "-s", "0", "-l", missingSource}, false, 0, "", "", "", "(preview)"},
      {"unknown -n keeps -l", {"-l", nightly, "-n", "Unknown"}, false, 0, "", "", "Nightly", ""},
      {"known -n replaces -l", {"-l", nightly, "-n", "Weekly", "-t", "3"}, false, 0, "", "", "Weekly", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeTextFile(logFile_, "");
    const int startsBefore = daemon.seen().starts;
    const std::size_t resultsBefore = daemon.seen().results.size();
    RunLoop portLoop;
    std::unique_ptr<MessagePortServer> taken;
    if (c.takePort) taken = std::make_unique<MessagePortServer>(portLoop, paths_->runtimeFolder(), kQarvEnginePortName);

    CommandResult result = engine(c.arguments);

    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err.substr(0, c.errStart.size()), c.errStart) << result.err;
    DaemonStandIn::Seen seen = daemon.seen();
    if (c.startedScript.empty()) {
      EXPECT_EQ(seen.starts, startsBefore);
    } else {
      ASSERT_EQ(seen.starts, startsBefore + 1);
      EXPECT_EQ(seen.startedScripts.back(), c.startedScript);
      // The backup runs and reports its results without an error.
      ASSERT_EQ(seen.results.size(), resultsBefore + 1);
      EXPECT_EQ(errorNumberOf(seen.results.back()), 0);
    }
    if (!c.logged.empty()) {
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
  }
}

TEST_F(EngineEntryTest, DaemonThatAnswersLateIsFoundOnTheNextTry) {
  const std::string script = ownScript("Nightly");
  DaemonStandIn daemon(*paths_, 2);
  CommandResult result = engine({"-l", script});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(daemon.seen().pings, 2);
  EXPECT_EQ(daemon.seen().starts, 1);
  EXPECT_EQ(log().find("No daemon..."), std::string::npos);
}

// Asked at about 0, 5, 10 and 15 seconds (shortened a hundredfold here), then given up.
TEST_F(EngineEntryTest, DaemonThatNeverAnswersEndsWithStatusOne) {
  const std::string script = ownScript("Nightly");
  DaemonStandIn daemon(*paths_, 0);
  CommandResult result = engine({"-l", script});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(daemon.seen().pings, 4);
  EXPECT_EQ(daemon.seen().starts, 0);
  EXPECT_NE(log().find("No daemon..."), std::string::npos) << log();
}

// Started as root, the engine takes the script user's identity for good: real, effective, saved
// and file-system ids, and none of root's groups.
TEST_F(EngineEntryTest, RunTakesTheScriptUsersIdentity) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::optional<UserAccount> nobody = UserAccount::findByName("nobody");
  ASSERT_TRUE(nobody);
  const std::string script = saveScript("Nightly", nobody->uid, false, nobody->uid);
  DaemonStandIn daemon(*paths_, 1);

  CommandResult result = engine({"-l", script});

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::string status = daemon.seen().engineStatus;
  const std::string ids = std::to_string(nobody->uid);
  const std::string gid = std::to_string(nobody->gid);
  EXPECT_NE(status.find("\nUid:\t" + ids + "\t" + ids + "\t" + ids + "\t" + ids + "\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nGid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid + "\n"), std::string::npos) << status;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Groups:")) continue;
    std::istringstream groups(line.substr(7));
    for (std::string group; groups >> group;) EXPECT_NE(group, "0") << line;
  }
  // The run's private temporary folder was removed at the end.
  EXPECT_TRUE(std::filesystem::is_empty(paths_->tempFolder()));
}

TEST_F(EngineEntryTest, ScriptFileThatOthersCouldHaveWrittenIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::optional<UserAccount> nobody = UserAccount::findByName("nobody");
  ASSERT_TRUE(nobody);
  DaemonStandIn daemon(*paths_, 1);
  struct Case {
    const char* name;
    uid_t owner;
    uid_t claimed;
    mode_t mode;
  };
  for (const Case& c : std::vector<Case>{{"owned by nobody, claims uid 1", nobody->uid, 1, 0600},
                                         {"owned by nobody, claims root", nobody->uid, 0, 0600},
                                         {"group-writable", nobody->uid, nobody->uid, 0660},
                                         {"world-writable root file", 0, nobody->uid, 0646}}) {
    SCOPED_TRACE(c.name);
    const std::string script = saveScript("Refused", c.claimed, false, c.owner, c.mode);
    CommandResult result = engine({"-l", script});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err.substr(0, 44), "Cannot load script: Operation not permitted\n");
  }
  EXPECT_EQ(daemon.seen().starts, 0);
}

}  // namespace

namespace {

// A user's script file that says "run as root" was not root's decision: the user could have written
// it after the daemon looked. Started as root on it, the engine runs as the file's owner; only the
// copy the daemon checked (root's own, handed over with -a) keeps root.
TEST_F(EngineEntryTest, RunAsRootInAUsersFileIsKeptOnlyForTheCopyTheDaemonChecked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::optional<UserAccount> nobody = UserAccount::findByName("nobody");
  ASSERT_TRUE(nobody);
  const std::string script = saveScript("Swapped", nobody->uid, true, nobody->uid);
  writeTextFile(root_.file("source/file.txt"), "data");
  ASSERT_EQ(chown(root_.file("backup").c_str(), nobody->uid, nobody->gid), 0);
  const std::string rootsCopy = root_.file("checked.stovane");
  std::filesystem::copy_file(script, rootsCopy);
  ASSERT_EQ(chown(rootsCopy.c_str(), 0, 0), 0);
  const std::string usersCopy = root_.file("users-copy.stovane");
  std::filesystem::copy_file(script, usersCopy);
  ASSERT_EQ(chown(usersCopy.c_str(), nobody->uid, nobody->gid), 0);
  DaemonStandIn daemon(*paths_, 1);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::optional<uid_t> runUid;  // empty: refused before the run
  };
  for (const Case& c :
       std::vector<Case>{{"the user's file alone", {"-l", script}, 0, nobody->uid},
                         {"the daemon's checked copy", {"-l", script, "-a", rootsCopy}, 0, 0},
                         {"a checked copy that is not root's", {"-l", script, "-a", usersCopy}, 1, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_.file("backup/source"));
    const int startsBefore = daemon.seen().starts;
    CommandResult result = engine(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    if (!c.runUid) {
      EXPECT_EQ(daemon.seen().starts, startsBefore);
      EXPECT_EQ(result.err.substr(0, 44), "Cannot load script: Operation not permitted\n");
      continue;
    }
    const std::string ids = std::to_string(*c.runUid);
    EXPECT_NE(daemon.seen().engineStatus.find("\nUid:\t" + ids + "\t" + ids + "\t"), std::string::npos)
        << daemon.seen().engineStatus;
    // The run still names the user's file, whichever file it read.
    EXPECT_EQ(daemon.seen().startedScripts.back(), "Swapped");
    struct stat copied {};
    ASSERT_EQ(stat(root_.file("backup/source/file.txt").c_str(), &copied), 0) << log();
    EXPECT_EQ(copied.st_uid, *c.runUid);
  }
}

// A location the run's user may not reach is reported as refused to that user, never as missing.
TEST_F(EngineEntryTest, ALocationTheRunsUserMayNotReadIsReportedAsRefusedToThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::optional<UserAccount> nobody = UserAccount::findByName("nobody");
  ASSERT_TRUE(nobody);
  mkdir(root_.file("private").c_str(), 0700);
  mkdir(root_.file("private/data").c_str(), 0700);
  mkdir(root_.file("closed").c_str(), 0700);
  DaemonStandIn daemon(*paths_, 1);
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    std::string refused;  // the path the error names
  };
  for (const Case& c : std::vector<Case>{
           {"a source under a root-only folder", "private/data", "backup", root_.file("private/data")},
           {"an unreadable source folder", "closed", "backup", root_.file("closed")},
           {"a destination under a root-only folder", "source", "private/data", root_.file("private/data")}}) {
    SCOPED_TRACE(c.name);
    const std::string script = saveScript("Refused", nobody->uid, false, nobody->uid, 0600, c.source);
    auto saved = QarvScript::load(script);
    saved->setDestination(std::make_unique<QarvLocalFileSystemObject>(root_.file(c.destination)));
    saved->synchronize();
    ASSERT_EQ(chown(script.c_str(), nobody->uid, nobody->gid), 0);
    const std::size_t resultsBefore = daemon.seen().results.size();

    CommandResult result = engine({"-l", script});

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_EQ(daemon.seen().results.size(), resultsBefore + 1);
    const PlistDict results = daemon.seen().results.back();
    ASSERT_NE(results.find("Error"), results.end());
    const QarvError error = QarvError::fromPlist(results.find("Error")->second);
    EXPECT_EQ(error.code(), 2000);
    const PlistValue* reason = error.userInfo().count("reason") ? &error.userInfo().at("reason") : nullptr;
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->string(),
              "permission denied for user nobody (uid " + std::to_string(nobody->uid) + ") on " + c.refused);
  }
}

}  // namespace
