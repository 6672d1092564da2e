/*
 * Waits with poll for input on the descriptor, reads up to 4096 bytes and splits the text kept so
 * far into complete lines at '\n'. A trailing '\r' stays in the line, and partial text waits in
 * pending_ for the next call.
 */
#include "StovaneLineInput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

std::vector<std::string> StovaneLineInput::waitForLines(std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  if (ended_ || fd_ < 0) {
    // Sleeping out the timeout keeps the caller's polling pace the same after the input has ended.
    std::this_thread::sleep_for(timeout);
    return lines;
  }
  pollfd entry{fd_, POLLIN, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return lines;  // time out, or a signal: the caller polls again
  char buffer[4096];
  const ssize_t count = ::read(fd_, buffer, sizeof buffer);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return lines;
  if (count <= 0) {
    ended_ = true;
    if (!pending_.empty()) lines.push_back(std::move(pending_));
    pending_.clear();
    return lines;
  }
  pending_.append(buffer, static_cast<std::size_t>(count));
  // For example, pending "ab\ncd" returns "ab" and keeps "cd" for a later call.
  for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
    lines.push_back(pending_.substr(0, end));
    pending_.erase(0, end + 1);
  }
  return lines;
}
