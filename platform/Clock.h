#pragma once
// The one clock every long wait goes through (daemon start-up, alert time-outs, schedules, retry
// delays). A scale factor shortens all of them at once for tests: STOVANE_TIME_SCALE=0.01 makes a
// 5 s wait take 50 ms, while the durations written in the code stay the real defaults.
//
// now() runs faster by the same factor, so "wait until 14 s have passed, asking every 5 s" keeps
// its shape (three tries) at any scale. scaled() converts a nominal duration into the real one a
// timer (timerfd, poll) must be armed with.
//
// Threads: any; a Clock is immutable. Never throws (a bad scale setting falls back to 1).

#include <chrono>

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit Clock(double scale);

  // The process's clock, scale read once from STOVANE_TIME_SCALE.
  static const Clock& shared();
  // A clock with the scale the environment gives now (absent, non-numeric or not > 0: 1).
  static Clock fromEnvironment();

  double scale() const { return scale_; }
  // Monotonic time in nominal units: real time since this clock was made, divided by the scale.
  TimePoint now() const;
  // The real duration that stands for `nominal`.
  Duration scaled(Duration nominal) const;
  // Sleeps for the real duration that stands for `nominal`.
  void sleepFor(Duration nominal) const;

 private:
  double scale_;
  TimePoint origin_;
};
