#pragma once
// Owns one file descriptor and closes it when it goes, or holds a share of a descriptor another
// keeper owns (shared): the descriptor then stays open while any share lives. Move-only.
// Threads: one owner at a time; shares of one descriptor may live on several threads. Never throws
// beyond std::bad_alloc.

#include <unistd.h>

#include <memory>
#include <utility>

class QarvFd {
 public:
  QarvFd() = default;
  explicit QarvFd(int fd) : fd_(fd) {}
  QarvFd(QarvFd&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), keeper_(std::move(other.keeper_)) {}
  QarvFd& operator=(QarvFd&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.fd_, -1));
      keeper_ = std::move(other.keeper_);
    }
    return *this;
  }
  QarvFd(const QarvFd&) = delete;
  QarvFd& operator=(const QarvFd&) = delete;
  ~QarvFd() { reset(); }

  // A share of the descriptor `keeper` owns; it shares the reading position too.
  static QarvFd shared(std::shared_ptr<const QarvFd> keeper) {
    QarvFd share;
    share.fd_ = keeper ? keeper->get() : -1;
    share.keeper_ = std::move(keeper);
    return share;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  void reset(int fd = -1) {
    if (fd_ >= 0 && !keeper_) ::close(fd_);
    keeper_.reset();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
  std::shared_ptr<const QarvFd> keeper_;  // set for a share: the owner, closed by the last share
};
