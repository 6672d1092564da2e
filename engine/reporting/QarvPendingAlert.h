#pragma once
// One alert the engine shows: its error (number and information), its own UUID, its deadline
// while a thread waits for it, and the answer. Each alert has its own lock and condition, so an
// answer can only ever wake the thread waiting for this alert, never another one's.
//
// Shared (std::shared_ptr) between the thread that raised it and the alerts' current slot.
// Threads: wait() on the raising thread; answer() from any thread (the message thread usually).
// The first answer wins; later ones change nothing. A callback runs on the answering thread,
// outside the lock. Never throws beyond std::bad_alloc.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "PlistValue.h"
#include "QarvError.h"
#include "QarvRunAlerts.h"

class QarvPendingAlert {
 public:
  using Callback = std::function<void(QarvAlertResult)>;

  QarvPendingAlert(QarvErrorNumber number, PlistDict info);

  QarvErrorNumber number() const { return error_.code(); }
  const std::string& uuid() const { return uuid_; }
  QarvError copyError() const { return error_; }

  // Shown with a callback instead of a waiting thread; answers before this are kept.
  void setCallback(Callback callback);
  // Blocks until answered or until `realWait` has passed; `shownDeadline` is the wall-clock date
  // published as "endDate" meanwhile. Returns the answer, or QarvAlertResultTimedOut.
  QarvAlertResult wait(std::chrono::nanoseconds realWait, PlistDate shownDeadline);
  // Records the answer and wakes the waiter or calls the callback. False when already answered.
  bool answer(QarvAlertResult result);

  // {"errorData": the error, "uuid", "endDate" while a thread waits with a deadline}.
  PlistDict copyPropertyListValue() const;

 private:
  static std::string newUUID();

  const QarvError error_;
  const std::string uuid_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<QarvAlertResult> result_;
  std::optional<PlistDate> endDate_;
  Callback callback_;
};
