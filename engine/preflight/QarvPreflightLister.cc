/*
 * Lists folders for one side on a worker thread: request() queues a shared listing and wakes the
 * worker only while it waits for work, loop() takes requests in order and lists each with the
 * mutex released, and await() blocks until its listing is marked done.
 */
#include "QarvPreflightLister.h"

void QarvPreflightLister::start() {
  std::lock_guard hold(mutex_);
  terminated_ = false;
  thread_ = std::thread([this] { loop(); });
}

std::shared_ptr<QarvPreflightLister::Listing> QarvPreflightLister::request(QarvFSObjectRef folder) {
  auto listing = std::make_shared<Listing>();
  listing->folder = std::move(folder);
  std::lock_guard hold(mutex_);
  pending_.push_back(listing);
  // Only a lister that ran out of work sleeps; one still busy takes the request on its own.
  if (idle_) work_.notify_one();
  return listing;
}

void QarvPreflightLister::await(const Listing& listing) {
  std::unique_lock hold(mutex_);
  awaiting_ = true;
  // Termination also ends the wait, so a listing dropped by terminate() comes back incomplete.
  done_.wait(hold, [&] { return listing.done || terminated_; });
  awaiting_ = false;
}

void QarvPreflightLister::terminate() {
  {
    std::lock_guard hold(mutex_);
    if (!thread_.joinable()) return;
    terminated_ = true;
    pending_.clear();
    work_.notify_one();
    done_.notify_all();
  }
  thread_.join();
}

void QarvPreflightLister::loop() {
  std::unique_lock hold(mutex_);
  for (;;) {
    idle_ = true;
    work_.wait(hold, [&] { return terminated_ || !pending_.empty(); });
    idle_ = false;
    if (terminated_) return;
    std::shared_ptr<Listing> listing = std::move(pending_.front());
    pending_.pop_front();
    // Unlocked while listing so request() can queue further folders meanwhile.
    hold.unlock();
    try {
      listing->folder->getDirectoryContent(listing->content, reportErrors_, nullptr);
    } catch (const QarvCopyObjectException& exception) {
      listing->error = exception;
    }
    hold.lock();
    listing->done = true;
    // Notifies only while a caller sits in await().
    if (awaiting_) done_.notify_one();
  }
}
