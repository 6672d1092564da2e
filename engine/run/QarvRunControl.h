#pragma once
// The run-wide flags that the user's requests change and every worker polls: stopped, and the
// paused state the interface's buttons show. The main controller holds them; the event handlers
// of the preflight and the copy executor set them and read stopped at their safe points.
//
// Threads: any; implementations keep the flags in atomics. None of the calls blocks or throws.

class QarvRunControl {
 public:
  virtual ~QarvRunControl() = default;

  virtual bool isStopped() const = 0;
  virtual void setStopped(bool stopped) = 0;
  virtual void setPaused(bool paused) = 0;
};
