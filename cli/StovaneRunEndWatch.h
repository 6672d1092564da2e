#pragma once
// Hears the daemon announce that an engine run has ended (its "script stopped" notification on
// the bus), so that a command waiting for the end of a run asks the daemon again as soon as it is
// told, not on a timer. Made before the first look at the run, it misses no end that comes after.
//
// Owns a run loop and a bus observer (a socket file in the bus folder) for its life. The command
// line's thread. Never throws: without the bus it hears nothing and wait() waits out its time.

#include <chrono>
#include <memory>

#include "RunLoop.h"

class NotificationCenter;
class Paths;

class StovaneRunEndWatch {
 public:
  explicit StovaneRunEndWatch(const Paths& paths);
  ~StovaneRunEndWatch();
  StovaneRunEndWatch(const StovaneRunEndWatch&) = delete;
  StovaneRunEndWatch& operator=(const StovaneRunEndWatch&) = delete;

  // Whether ends are heard at all (the bus could be joined).
  bool listening() const { return bus_ != nullptr; }
  // Waits until an end was announced since the last call, or until `timeout` passes; true when
  // one was.
  bool wait(std::chrono::milliseconds timeout);

 private:
  RunLoop loop_;
  std::unique_ptr<NotificationCenter> bus_;
  bool heard_ = false;
};
