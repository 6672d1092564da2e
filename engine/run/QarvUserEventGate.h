#pragma once
// The pause, resume, skip and stop contract between the user's requests and a worker that runs
// long work (the preflight, the copy executor): pausing holds every worker at its next safe point
// until the run is resumed; a second pause needs no second resume; skip and stop wake a paused
// worker, which then sees them. Time spent paused counts as an indeterminate phase of the run's
// statistics, unless a phase is open already.
//
// Borrows the run's flags and statistics. Threads: the events come from the message thread (and
// the main thread on power events); pauseIfNeeded(), isSkipped() and clearSkipped() from the
// workers. The events never block. Nothing here throws.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "QarvRunControl.h"

class QarvUtilStatistics;

class QarvUserEventGate {
 public:
  // `statistics` may be null.
  QarvUserEventGate(QarvRunControl& control, QarvUtilStatistics* statistics)
      : control_(control), statistics_(statistics) {}

  void pauseEvent();
  // Does nothing unless paused.
  void resumeEvent();
  // Marks the current item skipped, waking a paused worker.
  void skipEvent();
  // Marks the run stopped, waking a paused worker. Always takes the stop.
  bool stopEvent();

  // Blocks while paused.
  void pauseIfNeeded();
  bool isPaused() const;
  bool isSkipped() const { return skipped_.load(); }
  // The worker is done with the item that was skipped.
  void clearSkipped() { skipped_.store(false); }
  bool isStopped() const { return control_.isStopped(); }

 private:
  QarvRunControl& control_;
  QarvUtilStatistics* statistics_;
  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  bool paused_ = false;
  std::atomic<bool> skipped_{false};
};
