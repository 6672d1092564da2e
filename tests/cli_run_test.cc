// "stovane run" as a user runs it, against the real daemon and engine: the user's daemon is
// started on demand; the command waits for the end of its own run and tells how it ended, in its
// output and its exit status, for runs that finish, fail, crash, are stopped or held, and for
// files it cannot run; the preview shows the planned actions before anything is written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "MessagePortClient.h"
#include "Paths.h"
#include "QarvDaemonMessage.h"
#include "QarvEngineMessage.h"
#include "QarvEngineUIController.h"
#include "QarvError.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "UserAccount.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

std::string makeScript(const TestTempDir& dir, const std::string& name) {
  std::filesystem::create_directories(dir.file("src"));
  std::filesystem::create_directories(dir.file("dst"));
  writeTextFile(dir.file("src/a.txt"), "a");
  const std::string file = dir.file(name + ".stovane");
  CommandResult made = runCommand({builtProgram("stovane"), "new", "backup", name, "--source", dir.file("src"),
                                   "--dest", dir.file("dst"), "--run-as-root", "-o", file});
  EXPECT_EQ(made.exitStatus, 0) << made.err;
  return file;
}

// The process serving a socket, from the kernel's credentials of the connection; -1 when none does.
pid_t processServing(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  ucred peer{};
  socklen_t length = sizeof(peer);
  const bool found = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  close(fd);
  return found ? peer.pid : -1;
}

// Copies of the test's source files ("file…") and files planted at the destination ("old…")
// anywhere under `folder`.
int filesIn(const std::string& folder) {
  int count = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    count += entry.is_regular_file() && (name.starts_with("file") || name.starts_with("old")) ? 1 : 0;
  }
  return count;
}

TEST(StovaneRunCommand, StartsTheUsersDaemonAndRunsTheEngineOnTheScript) {
  TestTempDir dir;
  const std::string script = makeScript(dir, "Daily");
  const std::string log = dir.file("log");
  std::map<std::string, std::string> env = {
      {"STOVANE_ROOT", dir.file("root")}, {"STOVANE_MODE", "user"}, {"STOVANE_LOG_FILE", log}, {"STOVANE_TIME_SCALE", "0.01"}};

  CommandResult run = runCommand({builtProgram("stovane"), "run", script}, env);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("run of " + script + " started"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("The run finished; 0 items failed."), std::string::npos) << run.out;

  const std::string lines = readTextFile(log);
  // The engine's run messages passed the engine-only rule (the daemon knew that pid as its child)
  // and the run's log was kept in the daemon's log folder.
  EXPECT_EQ(lines.find("message 4114 from"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("it is not the engine of the run in progress"), std::string::npos) << lines;
  bool kept = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("root")))
    kept = kept || entry.path().extension() == ".qrvlogs";
  EXPECT_TRUE(kept);

  CommandResult status = runCommand({builtProgram("stovane"), "status"}, env);
  EXPECT_NE(status.out.find("engine: idle"), std::string::npos) << status.out;
  // Only the daemon this test started goes: others may be running beside it.
  const pid_t daemon = processServing(dir.file("root") + "/run/user/" + std::to_string(getuid()) + "/stovane/" +
                                      kQarvDaemonPortName);
  ASSERT_GT(daemon, 0);
  kill(daemon, SIGTERM);
}

TEST(StovaneRunCommand, DaemonRefusesScriptsTheSenderDoesNotOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  DaemonUnderTest daemon;
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(5000)));
  TestTempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string script = makeScript(dir, "RootOnly");
  const std::string folder = daemon.runtimeFolder();

  ForkedChild nobody([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    MessagePortClient client(folder, kQarvDaemonPortName);
    auto started = client.sendRequest(kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script), true,
                                      milliseconds(2000));
    // Nor may they learn what became of its runs.
    auto record = client.sendRequest(kQarvMsgRunRecord, PlistValue(script), true, milliseconds(2000));
    self.report(started && started->isBool() && !started->boolean() && !record ? "refused" : "answered");
    return 0;
  });
  EXPECT_EQ(nobody.nextLine(milliseconds(5000)), "refused");
  EXPECT_EQ(nobody.wait(), 0);
  EXPECT_NE(readTextFile(daemon.logFile()).find("launch refused for uid 65534"), std::string::npos);
}

// The system daemon as root, with real time (so that a run waiting at a question waits long
// enough to be crashed or stopped); each test case has its own scripts and folders.
class StovaneRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
    daemon_.emplace("system", std::vector<std::string>{}, DaemonUnderTest::Time::Real);
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
    for (const auto& [name, value] : daemon_->environmentVariables()) env_[name] = value;
    env_["PATH"] = "/usr/bin:/bin";
    chmod(dir_.path().c_str(), 0755);
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << readTextFile(daemon_->logFile());
  }

  // A backup script `name` of <name>/src (holding `files`) into <name>/dst.
  std::string script(const std::string& name, std::vector<std::string> extra = {"--run-as-root"},
                     int files = 2) {
    const std::string folder = dir_.file(name);
    fs::create_directories(folder + "/src");
    fs::create_directories(folder + "/dst");
    for (int i = 0; i < files; ++i) writeTextFile(folder + "/src/file" + std::to_string(i) + ".txt", "contents");
    const std::string file = folder + "/" + name + ".stovane";
    std::vector<std::string> argv = {builtProgram("stovane"), "new", "backup", name, "--source", folder + "/src",
                                     "--dest", folder + "/dst", "-o", file};
    argv.insert(argv.end(), extra.begin(), extra.end());
    CommandResult made = runCommand(argv);
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    return file;
  }

  CommandResult stovane(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), builtProgram("stovane"));
    return runCommand(args, env_, input);
  }

  // "stovane ARGS..." in the background, its output in files under the test's folder.
  ChildProcess startStovane(std::vector<std::string> args, const std::string& name) {
    args.insert(args.begin(), builtProgram("stovane"));
    return startInBackground(args, env_, dir_.file(name));
  }

  // "stovane ARGS..." as another user; its exit status, its output and errors in `shown`.
  int stovaneAs(uid_t uid, std::vector<std::string> args, std::string& shown) {
    ChildProcess::Options options;
    options.argv = {builtProgram("stovane")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    for (const auto& [key, value] : env_) options.environment.push_back(key + "=" + value);
    options.user = UserAccount::byUid(uid);
    // Opened after the switch to that user: in a folder of their own.
    const std::string outputs = dir_.file("as-" + std::to_string(uid));
    fs::create_directories(outputs);
    chown(outputs.c_str(), uid, uid);
    options.out = ChildProcess::Stream::file(outputs + "/out");
    options.err = ChildProcess::Stream::file(outputs + "/err");
    ChildProcess child = ChildProcess::start(options);
    const ChildProcess::ExitStatus status = child.wait();
    shown = readTextFile(outputs + "/out") + readTextFile(outputs + "/err");
    return status.exited() ? status.exitCode : 128 + status.signal;
  }

  // The engine's port, as the user's agent reaches it.
  QarvEngineUIController engine() {
    ScopedEnv env;
    env.set("STOVANE_ROOT", daemon_->root()).set("STOVANE_MODE", "system");
    return QarvEngineUIController(Paths(Paths::Mode::System), "test");
  }

  // A run of `file` that waits at the deletion warning: a first run copies its source, then
  // twenty files more at the destination than at the source make the second run ask. The
  // engine's pid once it asks.
  pid_t runWaitingAtDeletionWarning(const std::string& file, const std::string& name,
                                    std::optional<ChildProcess>& run) {
    CommandResult first = stovane({"run", file});
    EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
    std::string copyFolder;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(file).parent_path() / "dst"))
      if (entry.path().filename() == "file0.txt") copyFolder = entry.path().parent_path();
    EXPECT_FALSE(copyFolder.empty());
    for (int i = 0; i < 20; ++i) writeTextFile(copyFolder + "/old" + std::to_string(i), "old");
    run.emplace(startStovane({"run", file}, name));
    QarvEngineUIController port = engine();
    for (int attempt = 0; attempt < 600; ++attempt) {
      try {
        if (auto update = port.update()) {
          const PlistValue held(*update);  // the alert below points into it
          const PlistValue* alert = held.find("currentAlert");
          if (alert && QarvError::fromPlist(*alert->find("errorData")).code() == QarvAlertManyDeletions)
            return processServing(daemon_->runtimeFolder() + "/" + kQarvEnginePortName);
        }
      } catch (const std::exception&) {
        // the engine is not up yet
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    ADD_FAILURE() << "the run never asked about the deletions";
    return -1;
  }

  // Waits for a background "stovane run"; its exit status, its output in `shown`.
  int ended(ChildProcess& run, const std::string& name, std::string& shown) {
    auto status = run.waitFor(milliseconds(60000));
    shown = readTextFile(dir_.file(name + ".out")) + readTextFile(dir_.file(name + ".err"));
    if (!status) return -1;
    return status->exited() ? status->exitCode : 128 + status->signal;
  }

  TestTempDir dir_;
  std::optional<DaemonUnderTest> daemon_;
  std::map<std::string, std::string> env_;
};

TEST_F(StovaneRunTest, EachRunTellsHowItEndedAndExitsAccordingly) {
  std::string shown;
  // A clean run: the summary line with what was copied.
  const std::string clean = script("Clean");
  CommandResult run = stovane({"run", clean});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("The run finished; 0 items failed. "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" copied in "), std::string::npos) << run.out;
  EXPECT_EQ(filesIn(dir_.file("Clean/dst")), 2);
  // Up to date: followed to its own end, however quick, and the engine's port went with it.
  CommandResult again = stovane({"run", clean, "--follow"});
  EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("The run finished; 0 items failed."), std::string::npos) << again.out;
  EXPECT_EQ(again.err.find("no run is going"), std::string::npos) << again.err;
  EXPECT_FALSE(fs::exists(daemon_->runtimeFolder() + "/" + kQarvEnginePortName));

  struct Case {
    const char* name;
    std::function<int(std::string&)> run;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"missing source",
       [&](std::string& out) {
         const std::string file = script("Missing");
         fs::remove_all(dir_.file("Missing/src"));
         CommandResult result = stovane({"run", file});
         out = result.out + result.err;
         return result.exitStatus;
       },
       1, " does not exist."},
      {"source the run's user may not read",
       [&](std::string& out) {
         // nobody's own script of a folder only root may open.
         const std::string folder = dir_.file("Unreadable");
         fs::create_directories(folder + "/src");
         fs::create_directories(folder + "/dst");
         chmod((folder + "/src").c_str(), 0700);
         for (const std::string& path : {folder, folder + "/dst"}) chown(path.c_str(), kNobody, kNobody);
         const std::string file = folder + "/Unreadable.stovane";
         if (stovaneAs(kNobody, {"new", "backup", "Unreadable", "--source", folder + "/src", "--dest",
                                 folder + "/dst", "-o", file}, out) != 0)
           return -1;
         return stovaneAs(kNobody, {"run", file}, out);
       },
       1, "Reason: permission denied for user nobody"},
      {"engine killed by a signal",
       [&](std::string& out) {
         std::optional<ChildProcess> waiting;
         const pid_t engine = runWaitingAtDeletionWarning(script("Crash"), "crash", waiting);
         if (engine <= 0) return -1;
         kill(engine, SIGSEGV);
         return ended(*waiting, "crash", out);
       },
       1, "(error 2)"},
      {"stopped",
       [&](std::string& out) {
         std::optional<ChildProcess> waiting;
         if (runWaitingAtDeletionWarning(script("Stop"), "stop", waiting) <= 0) return -1;
         // Another run meanwhile finds the engine busy, and says so.
         CommandResult busy = stovane({"run", clean});
         EXPECT_EQ(busy.exitStatus, 1);
         EXPECT_NE(busy.err.find("the engine is busy with another run"), std::string::npos) << busy.err;
         // The user's answer to the warning: stop the run (the warning's first button).
         engine().answerAlert(1, false);
         return ended(*waiting, "stop", out);
       },
       1, "The run was stopped (error 5000)"},
      {"stovane stop while the deletion warning waits",
       [&](std::string& out) {
         std::optional<ChildProcess> waiting;
         if (runWaitingAtDeletionWarning(script("StopCommand"), "stopcommand", waiting) <= 0) return -1;
         // The stop is the warning's answer: the run neither withholds the deletions and goes on
         // nor waits for a confirmation.
         CommandResult stopped = stovane({"stop"});
         EXPECT_EQ(stopped.exitStatus, 0) << stopped.out << stopped.err;
         return ended(*waiting, "stopcommand", out);
       },
       1, "The run was stopped (error 5000)"},
      {"killed",
       [&](std::string& out) {
         std::optional<ChildProcess> waiting;
         if (runWaitingAtDeletionWarning(script("Kill"), "kill", waiting) <= 0) return -1;
         CommandResult killed = stovane({"kill"});
         EXPECT_EQ(killed.exitStatus, 0) << killed.out << killed.err;
         return ended(*waiting, "kill", out);
       },
       1, "The run was stopped (error 5000)"},
      {"not a script",
       [&](std::string& out) {
         writeTextFile(dir_.file("notes.txt"), "not a script");
         CommandResult result = stovane({"run", dir_.file("notes.txt")});
         out = result.out + result.err;
         return result.exitStatus;
       },
       1, "cannot read the script: "},
      {"another user's script",
       [&](std::string& out) { return stovaneAs(kNobody, {"run", clean}, out); }, 1, "is not yours"},
      {"held for administrator rights",
       [&](std::string& out) {
         const std::string file = script("Held");
         for (const std::string& path : {dir_.file("Held"), file}) chown(path.c_str(), kNobody, kNobody);
         return stovaneAs(kNobody, {"run", file}, out);
       },
       4, "The run is held: it needs administrator rights"},
      {"held, followed",
       [&](std::string& out) {
         const std::string file = dir_.file("Held/Held.stovane");
         return stovaneAs(kNobody, {"run", file, "--follow"}, out);
       },
       4, "message 4101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = c.run(shown);
    EXPECT_EQ(status, c.status) << shown;
    EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
    EXPECT_EQ(shown.find("The run finished"), std::string::npos) << shown;
  }
  // The stopped, killed and crashed runs deleted nothing.
  for (const std::string name : {"Stop", "Kill", "Crash"}) EXPECT_EQ(filesIn(dir_.file(name + "/dst")), 22) << name;
}

TEST_F(StovaneRunTest, PreviewShowsThePlanThenGoesOnWithYesAndStopsWithoutATerminal) {
  const std::string declined = script("Declined", {"--run-as-root"}, 3);
  CommandResult stopped = stovane({"run", declined, "--preview"});
  EXPECT_EQ(stopped.exitStatus, 1) << stopped.out << stopped.err;
  EXPECT_NE(stopped.out.find("Planned actions:"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find(dir_.file("Declined/src/file2.txt")), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("to create at the destination (3 files, 1 folder)"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.err.find("no terminal to ask whether to go on"), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.out.find("The run was stopped"), std::string::npos) << stopped.out;
  EXPECT_EQ(filesIn(dir_.file("Declined/dst")), 0) << "nothing was written";

  const std::string accepted = script("Accepted", {"--run-as-root"}, 3);
  CommandResult ran = stovane({"run", accepted, "--preview", "--yes"});
  EXPECT_EQ(ran.exitStatus, 0) << ran.out << ran.err;
  const auto table = ran.out.find("Planned actions:");
  const auto copyRow = ran.out.find("copy  ");
  const auto end = ran.out.find("The run finished; 0 items failed.");
  EXPECT_NE(table, std::string::npos) << ran.out;
  EXPECT_NE(copyRow, std::string::npos) << ran.out;
  EXPECT_NE(end, std::string::npos) << ran.out;
  EXPECT_TRUE(table < copyRow && copyRow < end) << ran.out;
  EXPECT_EQ(filesIn(dir_.file("Accepted/dst")), 3);
}

}  // namespace
