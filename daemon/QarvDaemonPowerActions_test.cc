// The after-run power requests on a real run loop: who may ask and for which script, the action
// carried out only once the delay has passed, the back-ends chosen by their setting, and the
// systemd back-end's exact command lines (a stand-in systemctl records them).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "QarvAfterRunCount.h"
#include "QarvDaemonPowerActions.h"
#include "QarvFilePower.h"
#include "QarvSystemdPower.h"
#include "ScopedEnv.h"
#include "SystemLog.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
using Action = QarvDaemonPower::Action;
// The engine pid every CurrentRun below reports; senders are matched against it.
constexpr pid_t kEnginePid = 4242;

// Each test gets a fresh temporary folder and run loop, and the tests read what SystemLog wrote
// from the "log" file that STOVANE_LOG_FILE names.
class QarvDaemonPowerActionsTest : public ::testing::Test {
 protected:
  QarvDaemonPowerActionsTest() {
    env_.set("STOVANE_LOG_FILE", dir_.file("log"));
    SystemLog::configure("StovaneDaemon", SystemLog::Destination::Stderr);
  }

  TestTempDir dir_;
  ScopedEnv env_;
  RunLoop loop_;
};

TEST_F(QarvDaemonPowerActionsTest, OnlyRootOrTheRunsEngineGetsWhatTheScriptAsksFor) {
  // Each case says whether a run is in progress, what its script asks for, what is requested and
  // by whom, and what the back-end should write.
  struct Case {
    const char* name;
    bool running;
    std::int64_t postAction;
    Action action;
    uid_t uid;
    pid_t pid;
    const char* written;  // nullptr: refused
  } cases[] = {
      {"engine asks to sleep", true, 3, Action::Sleep, 1000, kEnginePid, "sleep\n"},
      {"engine asks to shut down", true, 4, Action::Shutdown, 1000, kEnginePid, "shutdown\n"},
      {"root asks what the script wants", true, 4, Action::Shutdown, 0, 1, "shutdown\n"},
      {"script wants sleep, not shut down", true, 3, Action::Shutdown, 1000, kEnginePid, nullptr},
      {"script wants nothing", true, 0, Action::Sleep, 0, kEnginePid, nullptr},
      {"another process of the run's user", true, 3, Action::Sleep, 1000, kEnginePid + 1, nullptr},
      {"no run in progress", false, 3, Action::Sleep, 0, 1, nullptr},
  };
  int index = 0;
  for (const Case& c : cases) {
    // A separate output file per case keeps a late write from an earlier case from passing for
    // this one.
    const std::string file = dir_.file("power" + std::to_string(index++));
    auto run = [&]() -> std::optional<QarvDaemonPowerActions::CurrentRun> {
      if (!c.running) return std::nullopt;
      return QarvDaemonPowerActions::CurrentRun{kEnginePid, c.postAction, "/scripts/a.stovane"};
    };
    // Delay and retry of 20 ms keep the test short, and the engine pid and script path are the
    // same in every case.
    QarvDaemonPowerActions actions(loop_, std::make_unique<QarvFilePower>(file), milliseconds(20), milliseconds(20), run);
    PeerCredentials sender;
    sender.uid = c.uid;
    sender.pid = c.pid;
    EXPECT_EQ(actions.request(c.action, sender), c.written != nullptr) << c.name;
    // Even an accepted request writes nothing at once, because the action waits for its timer.
    EXPECT_FALSE(std::filesystem::exists(file)) << c.name << ": nothing happens before the delay";
    if (c.written) {
      // The loop runs for up to 3 s until the timer has fired and the back-end has written its
      // line.
      ASSERT_TRUE(loop_.runUntil([&] { return std::filesystem::exists(file); }, milliseconds(3000))) << c.name;
      EXPECT_EQ(readTextFile(file), c.written) << c.name;
    } else {
      // A turn of up to 60 ms, three times the delay, gives a wrongly armed timer the chance to
      // fire.
      loop_.runOnce(milliseconds(60));
      EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
  }
  const std::string log = readTextFile(dir_.file("log"));
  // The postAction 0 refusal comes from root's case: a matching uid does not help when the script
  // asks for nothing.
  EXPECT_NE(log.find("does not ask for it after its run (postAction 0)"), std::string::npos) << log;
  EXPECT_NE(log.find("only root or the engine of the run in progress may ask"), std::string::npos) << log;
  EXPECT_NE(log.find("no run is in progress"), std::string::npos) << log;
}

// The object is destroyed while its 20 ms timer is still armed, and the destructor's removal means
// the later 100 ms turn writes nothing.
TEST_F(QarvDaemonPowerActionsTest, PendingActionIsDroppedWithItsOwner) {
  const std::string file = dir_.file("power");
  {
    QarvDaemonPowerActions actions(loop_, std::make_unique<QarvFilePower>(file), milliseconds(20), milliseconds(20), [] {
      return std::optional<QarvDaemonPowerActions::CurrentRun>({kEnginePid, 3, "/scripts/a.stovane"});
    });
    PeerCredentials engine;
    engine.uid = 1000;
    engine.pid = kEnginePid;
    ASSERT_TRUE(actions.request(Action::Sleep, engine));
  }
  loop_.runOnce(milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(QarvDaemonPowerActionsTest, AfterRunWorkHoldsTheActionUntilTheLastOneEnds) {
  const std::string file = dir_.file("power");
  // Counts how often the hold has been logged so far; the log file may not exist before the first
  // write.
  auto delays = [&] {
    const std::string log = std::filesystem::exists(dir_.file("log")) ? readTextFile(dir_.file("log")) : "";
    int count = 0;
    for (auto at = log.find("Delay sleep computer..."); at != std::string::npos;
         at = log.find("Delay sleep computer...", at + 1))
      ++count;
    return count;
  };
  QarvDaemonPowerActions actions(loop_, std::make_unique<QarvFilePower>(file), milliseconds(20), milliseconds(30), [] {
    return std::optional<QarvDaemonPowerActions::CurrentRun>({kEnginePid, 3, "/scripts/a.stovane"});
  });
  PeerCredentials engine;
  engine.uid = 1000;
  engine.pid = kEnginePid;
  // Two runs' after-run work overlap; the sleep waits for both.
  auto first = std::make_unique<QarvAfterRunCount>();
  // Each live QarvAfterRunCount counts as after-run work in progress, so with both alive busy()
  // holds the sleep back.
  auto second = std::make_unique<QarvAfterRunCount>();
  ASSERT_TRUE(actions.request(Action::Sleep, engine));
  // Two logged holds show that the timer re-arms itself with the 30 ms retry rather than giving up
  // after one.
  ASSERT_TRUE(loop_.runUntil([&] { return delays() >= 2; }, milliseconds(3000)));
  first.reset();
  // One more hold after the first count ends shows that the second count alone still blocks the
  // sleep.
  const int heldSoFar = delays();
  ASSERT_TRUE(loop_.runUntil([&] { return delays() > heldSoFar; }, milliseconds(3000)));
  EXPECT_FALSE(std::filesystem::exists(file)) << "held while any after-run work goes on";
  second.reset();
  // With the last count gone, the next retry carries the sleep out.
  ASSERT_TRUE(loop_.runUntil([&] { return std::filesystem::exists(file); }, milliseconds(3000)));
  EXPECT_EQ(readTextFile(file), "sleep\n");
}

// An empty setting or "systemd" gives systemctl under /usr/bin, and "file:" needs an absolute path
// after the colon. Any other setting, including an empty file path, throws invalid_argument.
TEST_F(QarvDaemonPowerActionsTest, BackEndsFollowTheirSetting) {
  struct Case {
    const char* setting;
    const char* described;  // nullptr: refused
  } cases[] = {
      {"", "systemd /usr/bin/systemctl"},
      {"systemd", "systemd /usr/bin/systemctl"},
      {"none", "none"},
      {"file:/tmp/power", "file /tmp/power"},
      {"file:power", nullptr},
      {"file:", nullptr},
      {"suspend", nullptr},
  };
  for (const Case& c : cases) {
    if (!c.described) {
      EXPECT_THROW(QarvDaemonPower::fromSetting(c.setting, loop_), std::invalid_argument) << c.setting;
    } else {
      EXPECT_EQ(QarvDaemonPower::fromSetting(c.setting, loop_)->describe(), c.described) << c.setting;
    }
  }
}

TEST_F(QarvDaemonPowerActionsTest, SystemdBackEndRunsSystemctlWithTheActionsVerb) {
  // The stand-in records its arguments and refuses to power off, as systemctl does without rights.
  const std::string systemctl = dir_.file("systemctl");
  // The script appends its arguments to a calls file beside itself and exits with the result of
  // testing whether the first argument is suspend, so suspend succeeds and poweroff ends with
  // status 1.
  writeTextFile(systemctl, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\n[ \"$1\" = suspend ]\n");
  chmod(systemctl.c_str(), 0755);
  QarvSystemdPower power(loop_, systemctl);
  power.carryOut(Action::Sleep);
  power.carryOut(Action::Shutdown);
  const std::string log = dir_.file("log");
  const std::string calls = dir_.file("calls");
  // carryOut returns before the programs end, so the test waits for the logged failure and both
  // recorded lines. Comparing sizes works because both orders have the same length.
  auto bothEnded = [&] {
    return std::filesystem::exists(log) && readTextFile(log).find("failed") != std::string::npos &&
           std::filesystem::exists(calls) && readTextFile(calls).size() == std::string("suspend\npoweroff\n").size();
  };
  ASSERT_TRUE(loop_.runUntil(bothEnded, milliseconds(5000)));
  // The two programs run side by side, so their lines may come in either order.
  const std::string recorded = readTextFile(calls);
  EXPECT_TRUE(recorded == "suspend\npoweroff\n" || recorded == "poweroff\nsuspend\n") << recorded;
  const std::string lines = readTextFile(log);
  EXPECT_NE(lines.find(systemctl + " poweroff failed (ended by status 1)"), std::string::npos) << lines;
  // A suspend that ends with status 0 logs no failure.
  EXPECT_EQ(lines.find(" suspend failed"), std::string::npos) << lines;

  QarvSystemdPower missing(loop_, dir_.file("no-such-systemctl"));
  // A program that cannot be started makes carryOut throw system_error itself, rather than logging
  // a failure later.
  EXPECT_THROW(missing.carryOut(Action::Sleep), std::system_error);
}

TEST_F(QarvDaemonPowerActionsTest, FileBackEndAppendsAndRefusesALink) {
  const std::string file = dir_.file("power");
  QarvFilePower power(file);
  power.carryOut(Action::Sleep);
  power.carryOut(Action::Shutdown);
  // Each action appends one line, so two actions leave both lines in order.
  EXPECT_EQ(readTextFile(file), "sleep\nshutdown\n");

  const std::string link = dir_.file("link");
  std::filesystem::create_symlink(file, link);
  QarvFilePower planted(link);
  // A path that is a symbolic link is refused with system_error, and the file it points to is left
  // as it was.
  EXPECT_THROW(planted.carryOut(Action::Sleep), std::system_error);
  EXPECT_EQ(readTextFile(file), "sleep\nshutdown\n");
}

}  // namespace
