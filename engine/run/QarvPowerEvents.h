#pragma once
// The engine's answer to the machine going down. Linux tells a process by SIGTERM (the shutdown
// sequence, or the service manager stopping it) or SIGPWR (power failure); both are received on
// the main thread's run loop and stop the run without asking anybody, since nobody can answer a
// question while the machine powers off.
//
// Threads: registerCallbacks() on the main thread before any other thread starts (the signals are
// blocked in the calling thread and the threads it starts later inherit that). unregisterCallbacks()
// from any thread; the removal happens on the loop. Throws std::system_error when the loop cannot
// watch the signals.

class RunLoop;

class QarvPowerEvents {
 public:
  static void registerCallbacks(RunLoop& loop);
  static void unregisterCallbacks();
};
