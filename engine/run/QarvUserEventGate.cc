/*
 * Holds the paused flag under a mutex, with a condition variable paused workers wait on. The
 * events set or clear the flag, pass pause and stop to the run control, and wake waiters.
 * pauseIfNeeded blocks while paused, counting the wait as an indeterminate statistics phase.
 */
#include "QarvUserEventGate.h"

#include "QarvUtilStatistics.h"

void QarvUserEventGate::pauseEvent() {
  {
    std::lock_guard hold(mutex_);
    paused_ = true;
  }
  control_.setPaused(true);
}

void QarvUserEventGate::resumeEvent() {
  {
    std::lock_guard hold(mutex_);
    // A resume when not paused returns here, leaving the control and any waiters untouched.
    if (!paused_) return;
    paused_ = false;
  }
  // Waiters are woken after the lock is released.
  resumed_.notify_all();
  control_.setPaused(false);
}

// The mark is set before the worker wakes, so its first look after waking sees it.
void QarvUserEventGate::skipEvent() {
  skipped_.store(true);
  resumeEvent();
}

bool QarvUserEventGate::stopEvent() {
  control_.setStopped(true);
  resumeEvent();
  return true;
}

bool QarvUserEventGate::isPaused() const {
  std::lock_guard hold(mutex_);
  return paused_;
}

void QarvUserEventGate::pauseIfNeeded() {
  if (!isPaused()) return;
  // A phase is opened only when none is open, so the wait closes only the phase it opened.
  const bool opensPhase = statistics_ && !statistics_->isIndeterminatePhase();
  if (opensPhase) statistics_->startIndeterminatePhase();
  {
    std::unique_lock hold(mutex_);
    resumed_.wait(hold, [this] { return !paused_; });
  }
  if (opensPhase) statistics_->stopIndeterminatePhase();
}
