/*
 * Drives a RunLoop from the test thread through runOnce, runUntil and run. The tests cover timer
 * order and removal, posts from another thread, a stop before run, exceptions from posted
 * callbacks, fd sources removed in mid-batch, switching fd interest, signals, child exits and
 * wall-clock timers. Each test builds its own loop and waits with a bounded runUntil or runOnce,
 * so a source that never fires ends the wait instead of hanging, and the expectations that follow
 * decide the result.
 */
#include "RunLoop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

// Timers are added out of due order (60, 10, 20 ms) and must fire by due time; the 20 ms one is
// removed before the loop ever runs.
TEST(RunLoopTest, TimersFireInDueOrderAndRemovedOnesNever) {
  RunLoop loop;
  std::vector<std::string> fired;
  int ticks = 0;
  loop.addTimer(60ms, [&] { fired.push_back("late"); });
  loop.addTimer(10ms, [&] { fired.push_back("early"); });
  auto cancelled = loop.addTimer(20ms, [&] { fired.push_back("cancelled"); });
  loop.remove(cancelled);
  // Declared first and assigned afterwards because the lambda captures it by reference and reads
  // the real id only when it fires. Ticks come at about 0, 5 and 10 ms, before the 60 ms timer, so
  // the third tick removes the timer before the wait ends.
  RunLoop::SourceId repeating = 0;
  repeating = loop.addRepeatingTimer(0ms, 5ms, [&] {
    if (++ticks == 3) loop.remove(repeating);
  });

  loop.runUntil([&] { return fired.size() == 2; }, 5s);
  // The extra wait gives a one-shot timer, or the removed repeating one, time to fire again and
  // break the expectations below.
  loop.runOnce(80ms);  // a one-shot timer must not fire a second time

  EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(ticks, 3);
}

TEST(RunLoopTest, PostsFromAnotherThreadRunInOrderAndStopEndsRun) {
  RunLoop loop;
  std::vector<int> seen;
  std::thread poster([&] {
    // seen is captured by reference and i by value, so each closure appends its own number and the
    // check below shows posting order survived the thread hop.
    for (int i = 0; i < 1000; ++i) loop.post([&seen, i] { seen.push_back(i); });
    // Posted last, so run() returns only after all 1000 earlier posts have run.
    loop.post([&] { loop.stop(); });
  });
  loop.run();
  poster.join();

  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST(RunLoopTest, StopBeforeRunEndsOnlyTheNextRun) {
  RunLoop loop;
  bool timerFired = false;
  loop.addTimer(20ms, [&] {
    timerFired = true;
    loop.stop();
  });
  // The stop is stored before any run() exists and is used up by the first run() that follows.
  loop.stop();
  loop.run();  // returns at once: the stop came first
  EXPECT_FALSE(timerFired);
  loop.run();  // the earlier stop is used up; this one ends through the timer
  EXPECT_TRUE(timerFired);
}

TEST(RunLoopTest, ThrowingPostKeepsTheRestQueued) {
  RunLoop loop;
  std::vector<int> seen;
  loop.post([&] { seen.push_back(1); });
  loop.post([] { throw std::runtime_error("boom"); });
  loop.post([&] { seen.push_back(3); });
  // The exception from the second post leaves runOnce, while the third post stays queued and runs
  // in the next wait.
  EXPECT_THROW(loop.runOnce(1s), std::runtime_error);
  loop.runUntil([&] { return seen.size() == 2; }, 1s);
  EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}

TEST(RunLoopTest, CallbackMayRemoveAnotherReadySource) {
  RunLoop loop;
  // Each pipe gets one byte, so both read ends are ready in the same wait and both callbacks could
  // be dispatched from one batch.
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  ASSERT_EQ(write(a[1], "x", 1), 1);
  ASSERT_EQ(write(b[1], "x", 1), 1);
  int calls = 0;
  RunLoop::SourceId first = 0, second = 0;
  // Whichever runs first removes both, so the other (ready in the same batch) must not run.
  first = loop.addFd(a[0], RunLoop::kReadable, [&](unsigned events) {
    EXPECT_TRUE(events & RunLoop::kReadable);
    ++calls;
    loop.remove(first);
    loop.remove(second);
  });
  second = loop.addFd(b[0], RunLoop::kReadable, [&](unsigned) {
    ++calls;
    loop.remove(first);
    loop.remove(second);
  });
  loop.runOnce(1s);
  // Neither byte is ever read, so a source still being watched would be ready again here and raise
  // calls.
  loop.runOnce(50ms);
  EXPECT_EQ(calls, 1);
  for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

TEST(RunLoopTest, WritableEventsCanBeSwitchedOnAndOff) {
  RunLoop loop;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int writable = 0;
  // An empty mask registers the write end without interest, so its constant writability goes
  // unreported until setFdEvents asks for it.
  auto id = loop.addFd(p[1], 0, [&](unsigned events) {
    if (events & RunLoop::kWritable) ++writable;
  });
  loop.runOnce(30ms);
  EXPECT_EQ(writable, 0);
  loop.setFdEvents(id, RunLoop::kWritable);
  loop.runOnce(1s);
  EXPECT_EQ(writable, 1);
  loop.remove(id);
  close(p[0]);
  close(p[1]);
}

TEST(RunLoopTest, SignalsArriveOnTheLoopWithTheSenderPid) {
  RunLoop loop;
  std::vector<std::pair<int, pid_t>> got;
  // The two signals are blocked and routed to the loop before fork, so the child's kill cannot end
  // the test process.
  loop.addSignals({SIGUSR1, SIGUSR2}, [&](const signalfd_siginfo& info) {
    got.emplace_back(static_cast<int>(info.ssi_signo), static_cast<pid_t>(info.ssi_pid));
  });
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kill(getppid(), SIGUSR2);
    _exit(0);
  }
  // The child sends before it exits, so once it is reaped the signal is already pending for the
  // loop.
  waitpid(child, nullptr, 0);
  loop.runUntil([&] { return !got.empty(); }, 5s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, SIGUSR2);
  EXPECT_EQ(got[0].second, child);
}

TEST(RunLoopTest, ChildExitReportsCodeOrSignalAndReaps) {
  RunLoop loop;
  pid_t exiting = fork();
  ASSERT_GE(exiting, 0);
  if (exiting == 0) _exit(7);
  pid_t sleeping = fork();
  ASSERT_GE(sleeping, 0);
  if (sleeping == 0) {
    pause();
    _exit(0);
  }
  std::vector<RunLoop::ChildExit> exits;
  loop.addChildExit(exiting, [&](const RunLoop::ChildExit& e) { exits.push_back(e); });
  loop.addChildExit(sleeping, [&](const RunLoop::ChildExit& e) { exits.push_back(e); });
  // Only the child that called _exit(7) can end this wait. The other child is killed only
  // afterwards, which fixes the order of the entries in exits.
  loop.runUntil([&] { return exits.size() == 1; }, 5s);
  kill(sleeping, SIGKILL);
  loop.runUntil([&] { return exits.size() == 2; }, 5s);

  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].pid, exiting);
  EXPECT_EQ(exits[0].exitCode, 7);
  EXPECT_EQ(exits[0].signal, 0);
  EXPECT_EQ(exits[1].pid, sleeping);
  EXPECT_EQ(exits[1].exitCode, -1);
  EXPECT_EQ(exits[1].signal, SIGKILL);
  // errno is cleared first so the ECHILD check cannot pass on a value left from earlier calls.
  // ECHILD with WNOHANG means no unreaped child remains, so the loop reaped both.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // both already reaped
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunLoopTest, ChildExitOfUnknownPidThrows) {
  RunLoop loop;
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  // Reaped here, so the pid no longer names a process when the source is added.
  waitpid(gone, nullptr, 0);
  EXPECT_THROW(loop.addChildExit(gone, [](const RunLoop::ChildExit&) {}), std::system_error);
}

TEST(RunLoopTest, WallClockTimerFiresAtItsDate) {
  RunLoop loop;
  bool fired = false;
  auto start = std::chrono::system_clock::now();
  // No clockChanged callback is passed; this test only checks that the timer fires at its date.
  loop.addWallClockTimer(start + 50ms, [&] { fired = true; }, nullptr);
  loop.runUntil([&] { return fired; }, 5s);
  EXPECT_TRUE(fired);
  EXPECT_GE(std::chrono::system_clock::now(), start + 50ms);
}

TEST(RunLoopTest, WallClockTimerReportsAClockChangeAndStaysArmed) {
  RunLoop loop;
  bool fired = false;
  int changes = 0;
  loop.addWallClockTimer(std::chrono::system_clock::now() + 300ms, [&] { fired = true; }, [&] { ++changes; });
  // Setting the clock to the time it already shows counts as a change for the kernel.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Setting the clock needs privilege, so the test is skipped where the call is refused.
  if (clock_settime(CLOCK_REALTIME, &now) != 0) GTEST_SKIP() << "cannot set the clock here: " << strerror(errno);
  loop.runUntil([&] { return changes > 0; }, 5s);
  // The change is reported exactly once, and the date is still 300 ms ahead, so the timer has not
  // fired yet.
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(fired);
  loop.runUntil([&] { return fired; }, 5s);
  EXPECT_TRUE(fired);
}
