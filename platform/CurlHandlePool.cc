/*
 * Lends pairs of easy and multi handles under a limit. live_ counts every pair alive, idle or
 * lent, and idle_ holds the returned ones. acquire waits on freed_ until an idle pair exists or
 * live_ is below limit_, and new pairs are made outside the lock after their slot is counted.
 * giveBack and setLimit both close the oldest idle pairs while live_ exceeds the limit.
 */
#include "CurlHandlePool.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "CurlLibrary.h"

namespace {

void initialiseLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // If initialisation fails, the exception leaves call_once unfinished, so the next pool
    // constructed tries again.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
      const std::string& why = CurlLibrary::loadError();
      throw std::runtime_error("cannot initialise libcurl" + (why.empty() ? std::string() : ": " + why));
    }
  });
}

}  // namespace

CurlHandlePool::Handles CurlHandlePool::makeHandles() {
  Handles made{curl_easy_init(), curl_multi_init()};
  // Either both handles exist or neither: a half-made pair is closed before the throw.
  if (!made.easy || !made.multi) {
    closeHandles(made);
    throw std::runtime_error("cannot make a libcurl handle");
  }
  // One cached connection: the one the easy handle goes on using.
  curl_multi_setopt(made.multi, CURLMOPT_MAXCONNECTS, 1L);
  return made;
}

void CurlHandlePool::closeHandles(Handles handles) {
  // The multi handle holds the connection; it goes first, while the easy handle is not in it.
  if (handles.multi) curl_multi_cleanup(handles.multi);
  if (handles.easy) curl_easy_cleanup(handles.easy);
}

// The moved-from lease is left without pool or handles, so its destructor gives nothing back.
CurlHandlePool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), handles_(std::exchange(other.handles_, Handles{})) {}

CurlHandlePool::Lease& CurlHandlePool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // This lease's own pair goes back before it takes the other's.
    giveBack();
    pool_ = std::exchange(other.pool_, nullptr);
    handles_ = std::exchange(other.handles_, Handles{});
  }
  return *this;
}

CurlHandlePool::Lease::~Lease() { giveBack(); }

void CurlHandlePool::Lease::giveBack() {
  // A default or moved-from lease has no pool or no easy handle and returns nothing.
  if (pool_ && handles_.easy) pool_->giveBack(handles_);
  pool_ = nullptr;
  handles_ = {};
}

void CurlHandlePool::Lease::renew() {
  if (!handles_.easy) return;
  // The old connection is closed before the new handle exists, so the count never goes over.
  closeHandles(std::exchange(handles_, Handles{}));
  handles_ = makeHandles();
}

CurlHandlePool& CurlHandlePool::shared() {
  static CurlHandlePool pool;
  return pool;
}

// A limit of 0 becomes 1.
CurlHandlePool::CurlHandlePool(std::size_t limit) : limit_(limit < 1 ? 1 : limit) { initialiseLibraryOnce(); }

CurlHandlePool::~CurlHandlePool() {
  for (Handles handles : idle_) closeHandles(handles);
}

void CurlHandlePool::setLimit(std::size_t limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit < 1 ? 1 : limit;
  closeExcessIdle();
  // notify_all is used because a raised limit may let several waiters make pairs at once.
  freed_.notify_all();
}

std::size_t CurlHandlePool::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

std::size_t CurlHandlePool::liveHandles() const {
  std::lock_guard lock(mutex_);
  return live_;
}

CurlHandlePool::Lease CurlHandlePool::acquire() {
  std::unique_lock lock(mutex_);
  // The predicate form rechecks after every wakeup. Idle pairs are reused from the back, most
  // recently used first.
  freed_.wait(lock, [this] { return !idle_.empty() || live_ < limit_; });
  if (!idle_.empty()) {
    Handles handles = idle_.back();
    idle_.pop_back();
    return Lease(this, handles);
  }
  // The slot is counted before unlocking. With limit 2 and live_ 1, this call takes slot 2, and
  // any other caller waits instead of making a third pair.
  ++live_;
  lock.unlock();
  try {
    return Lease(this, makeHandles());
  } catch (...) {
    // On failure the slot is released, and one waiter is woken to try in its place.
    lock.lock();
    --live_;
    freed_.notify_one();
    throw;
  }
}

void CurlHandlePool::giveBack(Handles handles) {
  std::lock_guard lock(mutex_);
  idle_.push_back(handles);
  // The pair is closed at once if the limit was lowered while it was lent.
  closeExcessIdle();
  freed_.notify_one();
}

void CurlHandlePool::closeExcessIdle() {
  // Pairs close oldest first: with the limit lowered from 3 to 1 and three pairs idle, the two at
  // the front close and live_ ends at 1.
  while (live_ > limit_ && !idle_.empty()) {
    closeHandles(idle_.front());
    idle_.erase(idle_.begin());
    --live_;
  }
}
