/*
 * Scales waiting by one factor: now() divides the real time elapsed since construction by scale_,
 * and scaled() multiplies a nominal duration by it, so sleepFor() and timers take scale_ times
 * their nominal length.
 */
#include "Clock.h"

#include <cmath>
#include <cstdlib>
#include <thread>

Clock::Clock(double scale)
    : scale_(std::isfinite(scale) && scale > 0 ? scale : 1.0), origin_(std::chrono::steady_clock::now()) {}

const Clock& Clock::shared() {
  static const Clock clock = fromEnvironment();
  return clock;
}

Clock Clock::fromEnvironment() {
  const char* text = std::getenv("STOVANE_TIME_SCALE");
  if (!text || !*text) return Clock(1.0);
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  // Trailing text after the number makes the whole setting fall back to 1; the constructor turns
  // 0, negative and non-finite values into 1.
  return Clock(*end == '\0' ? scale : 1.0);
}

Clock::TimePoint Clock::now() const {
  auto real = std::chrono::steady_clock::now() - origin_;
  // For example, with scale 0.01, 50 ms of real time becomes 5 s of nominal time.
  auto nominal = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(real) / scale_);
  return origin_ + nominal;
}

Clock::Duration Clock::scaled(Duration nominal) const {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(nominal) * scale_);
}

void Clock::sleepFor(Duration nominal) const { std::this_thread::sleep_for(scaled(nominal)); }
