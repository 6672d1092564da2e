#pragma once
// Speed and time left of a run, from the progress seen over the last few seconds: bytes per second
// from the bytes done, time left from how fast the share of work done grows. A run that makes no
// progress (paused, or in a phase that cannot be measured) has no time left to show.
// Owned by one follower; the caller's thread; does not throw.

#include <cstdint>
#include <deque>
#include <optional>

class StovaneRateMeter {
 public:
  static constexpr double kWindowSeconds = 5.0;

  // One observation at `seconds` on a steady clock; times must not go back.
  void add(double seconds, std::uint64_t bytesDone, double fraction);

  // Bytes per second over the window; 0 with fewer than two observations.
  double bytesPerSecond() const;
  // Seconds until the fraction reaches 1 at the current pace; nothing while it does not grow.
  std::optional<double> secondsLeft() const;

 private:
  struct Sample {
    double seconds;
    std::uint64_t bytesDone;
    double fraction;
  };

  std::deque<Sample> samples_;
};
