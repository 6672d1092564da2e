/*
 * Estimates speed and time left from timestamped samples over a sliding window, comparing the
 * oldest with the newest so figures follow recent pace.
 */
#include "StovaneRateMeter.h"

#include <cstdint>

void StovaneRateMeter::add(double seconds, std::uint64_t bytesDone, double fraction) {
  samples_.push_back({seconds, bytesDone, fraction});
  // Keep one observation at or before the start of the window, so the span covers it all.
  while (samples_.size() > 2 && samples_[1].seconds <= seconds - kWindowSeconds) samples_.pop_front();
}

double StovaneRateMeter::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double span = last.seconds - first.seconds;
  if (span <= 0 || last.bytesDone <= first.bytesDone) return 0;
  return static_cast<double>(last.bytesDone - first.bytesDone) / span;
}

std::optional<double> StovaneRateMeter::secondsLeft() const {
  if (samples_.size() < 2) return std::nullopt;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double span = last.seconds - first.seconds;
  const double gained = last.fraction - first.fraction;
  if (span <= 0 || gained <= 0) return std::nullopt;
  // Remaining fraction over fraction gained per second: 0.5 gained in 10 s with 0.75 done leaves
  // 0.25 / 0.05 = 5 s.
  const double left = last.fraction >= 1 ? 0 : (1 - last.fraction) / (gained / span);
  return left;
}
