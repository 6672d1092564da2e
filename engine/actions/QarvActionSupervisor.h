#pragma once
// What an action asks of whoever runs it while a long storage operation works on its behalf:
// whether the run is paused (and waiting until it is resumed), whether the run is being stopped
// or the current item skipped, and when the interface may offer its skip control.
//
// The copy executor implements it and hands itself to each action it runs. Threads: called on the
// thread that runs the action; the answers change under other threads' requests, so
// implementations read them atomically. None of the calls throws.

class QarvActionSupervisor {
 public:
  virtual ~QarvActionSupervisor() = default;

  // Blocks while the run is paused.
  virtual void pauseIfNeeded() = 0;
  // True once the run is being stopped or the current item was skipped.
  virtual bool isStopRequested() const = 0;
  virtual void setSkipEnabled(bool enabled) = 0;
};
