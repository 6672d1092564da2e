#pragma once
// Test-only: the run's stop and pause flags without a main controller, for tests that drive the
// comparison, the copy executor or the user-event gate directly.
//
// Any thread: the flags are atomic.

#include <atomic>

#include "QarvRunControl.h"

class TestRunControl : public QarvRunControl {
 public:
  bool isStopped() const override { return stopped; }
  void setStopped(bool value) override { stopped = value; }
  void setPaused(bool value) override { paused = value; }

  std::atomic<bool> stopped{false};
  std::atomic<bool> paused{false};
};
