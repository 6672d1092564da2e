/*
 * Polls a readiness check until it answers true or the retry window closes, reading time only from
 * the given Clock.
 */
#include "QarvDaemonWait.h"

#include <chrono>

#include "Clock.h"

namespace {
constexpr std::chrono::seconds kLastRetryAfter{14};
constexpr std::chrono::seconds kRetryInterval{5};
}  // namespace

bool QarvDaemonWait::waitUntilReady(const std::function<bool()>& isReady, const Clock& clock) {
  const Clock::TimePoint start = clock.now();
  bool ready = isReady();
  // Elapsed time is checked before each sleep, so, ignoring the checks' own time, the tries fall
  // at 0, 5, 10 and 15 seconds.
  while (!ready && clock.now() - start <= kLastRetryAfter) {
    clock.sleepFor(kRetryInterval);
    ready = isReady();
  }
  return ready;
}
