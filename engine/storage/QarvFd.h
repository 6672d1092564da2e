#pragma once
// Owns one file descriptor and closes it when it goes. Move-only.
// Threads: one owner at a time. Never throws.

#include <unistd.h>

#include <utility>

class QarvFd {
 public:
  QarvFd() = default;
  explicit QarvFd(int fd) : fd_(fd) {}
  QarvFd(QarvFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  QarvFd& operator=(QarvFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  QarvFd(const QarvFd&) = delete;
  QarvFd& operator=(const QarvFd&) = delete;
  ~QarvFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};
