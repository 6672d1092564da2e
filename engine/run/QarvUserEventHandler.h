#pragma once
// The contract between the user's requests (pause, resume, skip, stop, arriving on the messenger's
// message thread through the main controller) and long-running work on other threads. The
// preflight and the copy executor implement it; whichever is current receives the requests.
//
// Threads: the event calls come from the message thread (and the main thread on power events);
// pauseIfNeeded() and isSkipped() from the worker threads at their safe points. The event calls
// must not block: pauseIfNeeded() is where a worker waits. None of them throws.

class QarvUserEventHandler {
 public:
  virtual ~QarvUserEventHandler() = default;

  virtual void pauseEvent() = 0;
  virtual void resumeEvent() = 0;
  virtual void skipEvent() = 0;
  // Stops the work (resuming it first when paused, so a blocked worker wakes and sees the stop).
  // True when the handler took the stop.
  virtual bool stopEvent() = 0;

  // Blocks the calling worker while the run is paused.
  virtual void pauseIfNeeded() = 0;
  // Whether the item being worked on was skipped.
  virtual bool isSkipped() const = 0;
};
