#pragma once
// What a long storage operation needs from the action that runs it: a place to count the bytes it
// moved, a safe point at which a pause takes effect, and a way to learn that the run is being
// stopped or the item skipped. The running action implements it; storage operations receive it as
// their last argument and may receive none (nothing is counted and nothing stops them).
//
// Threads: called on the thread that runs the storage operation (the executor's); the answers of
// isStopRequested() are set from other threads, so implementations read them atomically.

#include <cstdint>

class QarvCopyProgress {
 public:
  virtual ~QarvCopyProgress() = default;

  // `bytes` more were written for the current item.
  virtual void increaseSizeCopiedBy(std::uint64_t bytes) = 0;
  // Blocks while the run is paused; returns at once otherwise.
  virtual void pauseIfNeeded() = 0;
  // True once the run is being stopped or the current item skipped: the operation abandons its
  // work at the next safe point and leaves what it was replacing as it was.
  virtual bool isStopRequested() const = 0;
  // Called with true while an operation that honours skipping runs, and with false when it ends,
  // so the interface can offer its skip control only then.
  virtual void setSkipEnabled(bool) {}
};
