#pragma once
// One side's folder lister of a comparison: a thread that lists the folder it is handed into the
// list it is handed, so that both sides of a folder pair are read at the same time. A failure is
// kept for the caller; the left side lists without reporting failures (it keeps what it read).
//
// Owns its thread. Threads: start(), list(), wait() and terminate() from one caller thread (the
// browse thread); the listing runs on the lister's own thread. The hand-off needs no lock beyond
// the semaphores: the caller writes the request before signalling and reads the answer after
// the lister signals back. Never throws beyond std::system_error from thread creation.

#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

#include "QarvCopyObjectException.h"
#include "QarvFSObjectInfo.h"

class QarvPreflightLister {
 public:
  explicit QarvPreflightLister(bool reportErrors) : reportErrors_(reportErrors) {}
  ~QarvPreflightLister() { terminate(); }
  QarvPreflightLister(const QarvPreflightLister&) = delete;
  QarvPreflightLister& operator=(const QarvPreflightLister&) = delete;

  // Starts the thread and returns once it is ready.
  void start();
  // Lists `folder` (borrowed until wait() returns) into `output`, on the lister's thread.
  void list(QarvFSObjectInfo* folder, std::vector<QarvFSObjectRef>* output);
  // Waits for the listing started by list().
  void wait() { outputSemaphore_.acquire(); }
  // The failure of the last listing, if any.
  const std::optional<QarvCopyObjectException>& error() const { return error_; }
  bool hasContent() const { return hasContent_; }
  // Ends the thread and joins it; harmless when not started.
  void terminate();

 private:
  void loop();

  const bool reportErrors_;
  QarvFSObjectInfo* item_ = nullptr;
  std::vector<QarvFSObjectRef>* output_ = nullptr;
  std::optional<QarvCopyObjectException> error_;
  bool hasContent_ = false;
  bool terminated_ = false;
  std::counting_semaphore<> inputSemaphore_{0};
  std::counting_semaphore<> outputSemaphore_{0};
  std::thread thread_;
};
