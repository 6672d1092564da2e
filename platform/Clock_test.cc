#include "Clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "ScopedEnv.h"

using namespace std::chrono_literals;

TEST(ClockTest, ScaleComesFromTheEnvironmentAndFallsBackToOne) {
  struct Case {
    const char* value;
    double scale;
  };
  for (const Case& c : {Case{"0.01", 0.01}, Case{"2", 2.0}, Case{"", 1.0}, Case{"fast", 1.0}, Case{"0.5x", 1.0},
                        Case{"0", 1.0}, Case{"-1", 1.0}, Case{"inf", 1.0}, Case{"nan", 1.0}}) {
    ScopedEnv env;
    env.set("STOVANE_TIME_SCALE", c.value);
    EXPECT_DOUBLE_EQ(Clock::fromEnvironment().scale(), c.scale) << c.value;
  }
  ScopedEnv env;
  env.unset("STOVANE_TIME_SCALE");
  EXPECT_DOUBLE_EQ(Clock::fromEnvironment().scale(), 1.0);
}

TEST(ClockTest, ScaledDurationsShrinkAndNominalTimeRunsFaster) {
  Clock clock(0.01);
  EXPECT_EQ(clock.scaled(5s), 50ms);
  EXPECT_EQ(Clock(1.0).scaled(5s), 5s);

  // At least 30 ms of real time pass, which is at least 3 s of nominal time at this scale.
  Clock::TimePoint before = clock.now();
  std::this_thread::sleep_for(30ms);
  EXPECT_GE(clock.now() - before, 3s);

  // A nominal 2 s sleep passes at least its scaled 20 ms of real time.
  auto realBefore = std::chrono::steady_clock::now();
  clock.sleepFor(2s);
  EXPECT_GE(std::chrono::steady_clock::now() - realBefore, 20ms);
}
