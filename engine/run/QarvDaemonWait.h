#pragma once
// The engine's wait for the daemon at start-up: ask whether it answers; while it does not and at
// most 14 seconds have passed since the wait began, sleep 5 seconds and ask again. The last try
// thus comes at about 15 seconds. All durations go through the shared Clock, so a scaled clock
// shortens the wait without changing its shape.
//
// Threads: the calling thread sleeps. Never throws unless `isReady` does.

#include <functional>

class Clock;

class QarvDaemonWait {
 public:
  static bool waitUntilReady(const std::function<bool()>& isReady, const Clock& clock);
};
