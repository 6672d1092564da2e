#pragma once
// One side's folder lister of a comparison: a thread that lists the folders it is asked for, in
// the order asked, each into its own listing. The browse thread asks for the right folders of
// the next pairs in its queue ahead of their turn, so the lister keeps working while the browse
// thread lists the left folders, and neither waits on the other for each small folder. A
// failure is kept in the listing for the caller.
//
// Owns its thread and the listings not yet handed out. Threads: start(), request(), await() and
// terminate() from one caller thread (the browse thread); the listing runs on the lister's own
// thread. Never throws beyond std::system_error from thread creation and std::bad_alloc.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "QarvCopyObjectException.h"
#include "QarvFSObjectInfo.h"

class QarvPreflightLister {
 public:
  struct Listing {
    QarvFSObjectRef folder;
    std::vector<QarvFSObjectRef> content;
    std::optional<QarvCopyObjectException> error;
    bool done = false;
  };

  explicit QarvPreflightLister(bool reportErrors) : reportErrors_(reportErrors) {}
  ~QarvPreflightLister() { terminate(); }
  QarvPreflightLister(const QarvPreflightLister&) = delete;
  QarvPreflightLister& operator=(const QarvPreflightLister&) = delete;

  void start();
  // Queues `folder` for listing and answers its listing, complete once await() returns.
  std::shared_ptr<Listing> request(QarvFSObjectRef folder);
  // Waits until `listing` is complete.
  void await(const Listing& listing);
  // Ends the thread, dropping the listings not started, and joins it; harmless when not started.
  void terminate();

 private:
  void loop();

  const bool reportErrors_;
  std::mutex mutex_;
  // `work_` wakes the lister, `done_` the caller waiting in await().
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Listing>> pending_;
  bool terminated_ = false;
  bool idle_ = false;
  bool awaiting_ = false;
  std::thread thread_;
};
