#include "QarvUserEventGate.h"

#include <gtest/gtest.h>

#include <future>

#include "QarvUtilStatistics.h"
#include "TestRunControl.h"

using namespace std::chrono_literals;

namespace {

// A worker blocked at its safe point while paused, and the statistics' phase around the wait:
// the wait opens a phase only when none is open, and closes only the one it opened.
TEST(UserEventGate, PausedWorkersWaitAndTheWaitCountsAsIndeterminate) {
  for (bool phaseAlreadyOpen : {false, true}) {
    SCOPED_TRACE(phaseAlreadyOpen ? "a phase was open" : "no phase was open");
    TestRunControl flags;
    QarvUtilStatistics statistics;
    if (!phaseAlreadyOpen) statistics.stopIndeterminatePhase();
    QarvUserEventGate gate(flags, &statistics);
    gate.pauseEvent();
    gate.pauseEvent();
    EXPECT_TRUE(flags.paused);

    auto worker = std::async(std::launch::async, [&] { gate.pauseIfNeeded(); });
    EXPECT_EQ(worker.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(statistics.isIndeterminatePhase());
    gate.resumeEvent();  // one resume for two pauses
    ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(flags.paused);
    EXPECT_EQ(statistics.isIndeterminatePhase(), phaseAlreadyOpen);
  }
}

TEST(UserEventGate, SkipAndStopWakeAPausedWorker) {
  TestRunControl flags;
  QarvUserEventGate gate(flags, nullptr);
  gate.resumeEvent();  // not paused: nothing happens
  EXPECT_FALSE(flags.paused);

  gate.pauseEvent();
  auto skipped = std::async(std::launch::async, [&] {
    gate.pauseIfNeeded();
    return gate.isSkipped();
  });
  gate.skipEvent();
  ASSERT_EQ(skipped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(skipped.get()) << "the woken worker sees the skip";
  gate.clearSkipped();

  gate.pauseEvent();
  auto stopped = std::async(std::launch::async, [&] {
    gate.pauseIfNeeded();
    return gate.isStopped();
  });
  EXPECT_TRUE(gate.stopEvent());
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
  EXPECT_FALSE(gate.isPaused());
}

}  // namespace
