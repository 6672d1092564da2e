#include "CurlHandlePool.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "CurlLibrary.h"

namespace {

void initialiseLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
      const std::string& why = CurlLibrary::loadError();
      throw std::runtime_error("cannot initialise libcurl" + (why.empty() ? std::string() : ": " + why));
    }
  });
}

CURL* makeHandle() {
  CURL* handle = curl_easy_init();
  if (!handle) throw std::runtime_error("cannot make a libcurl handle");
  return handle;
}

}  // namespace

CurlHandlePool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), handle_(std::exchange(other.handle_, nullptr)) {}

CurlHandlePool::Lease& CurlHandlePool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    giveBack();
    pool_ = std::exchange(other.pool_, nullptr);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CurlHandlePool::Lease::~Lease() { giveBack(); }

void CurlHandlePool::Lease::giveBack() {
  if (pool_ && handle_) pool_->giveBack(handle_);
  pool_ = nullptr;
  handle_ = nullptr;
}

void CurlHandlePool::Lease::renew() {
  if (!handle_) return;
  // The old connection is closed before the new handle exists, so the count never goes over.
  curl_easy_cleanup(handle_);
  handle_ = nullptr;
  handle_ = makeHandle();
}

CurlHandlePool& CurlHandlePool::shared() {
  static CurlHandlePool pool;
  return pool;
}

CurlHandlePool::CurlHandlePool(std::size_t limit) : limit_(limit < 1 ? 1 : limit) { initialiseLibraryOnce(); }

CurlHandlePool::~CurlHandlePool() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
}

void CurlHandlePool::setLimit(std::size_t limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit < 1 ? 1 : limit;
  closeExcessIdle();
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
  freed_.wait(lock, [this] { return !idle_.empty() || live_ < limit_; });
  if (!idle_.empty()) {
    CURL* handle = idle_.back();
    idle_.pop_back();
    return Lease(this, handle);
  }
  ++live_;
  lock.unlock();
  try {
    return Lease(this, makeHandle());
  } catch (...) {
    lock.lock();
    --live_;
    freed_.notify_one();
    throw;
  }
}

void CurlHandlePool::giveBack(CURL* handle) {
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
  closeExcessIdle();
  freed_.notify_one();
}

void CurlHandlePool::closeExcessIdle() {
  while (live_ > limit_ && !idle_.empty()) {
    curl_easy_cleanup(idle_.front());
    idle_.erase(idle_.begin());
    --live_;
  }
}
