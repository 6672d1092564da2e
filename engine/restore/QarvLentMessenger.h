#pragma once
// The messenger of the restore in progress, lent to the requests of the restore server's port for
// the length of each call: the restore's thread takes it back (waiting for a call in progress to
// end) before the run's objects go, so no request ever reaches a messenger or main controller
// that is being destroyed.
//
// Borrows the messenger. Threads: set() and clear() on the restore's thread, lend() on the port's
// thread. Never throws beyond what `serve` throws.

#include <mutex>

#include "QarvMessengerPort.h"

class QarvLentMessenger {
 public:
  void set(QarvUtilMessenging* messenger) {
    std::lock_guard hold(lock_);
    messenger_ = messenger;
  }
  void clear() { set(nullptr); }
  // Nothing when no restore runs.
  std::optional<PlistValue> lend(const QarvMessengerPort::Serve& serve) {
    std::lock_guard hold(lock_);
    if (!messenger_) return std::nullopt;
    return serve(*messenger_);
  }

 private:
  std::mutex lock_;
  QarvUtilMessenging* messenger_ = nullptr;
};
