#include "SystemLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace {

struct LogState {
  std::mutex mutex;
  // openlog keeps the pointer, so the identity lives here for the life of the process.
  std::string identity = program_invocation_short_name;
  SystemLog::Destination destination = SystemLog::Destination::Syslog;
};

LogState& state() {
  static LogState* s = new LogState;  // never destroyed: threads may log while the process exits
  return *s;
}

void writeWhole(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void appendToCaptureFile(const std::string& line) {
  const char* path = std::getenv("STOVANE_LOG_FILE");
  if (!path || !*path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeWhole(fd, line);  // one write per line keeps lines of several processes apart
  close(fd);
}

}  // namespace

void SystemLog::configure(std::string identity, Destination destination) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  s.identity = std::move(identity);
  s.destination = destination;
}

SystemLog::Destination SystemLog::parseDestination(std::string_view name) {
  if (name == "syslog") return Destination::Syslog;
  if (name == "stderr") return Destination::Stderr;
  throw std::invalid_argument("unknown log destination \"" + std::string(name) + "\" (use syslog or stderr)");
}

void SystemLog::write(std::string_view text) {
  LogState& s = state();
  std::string message(text);
  std::lock_guard lock(s.mutex);
  std::string line = s.identity + "[" + std::to_string(getpid()) + "]: " + message + "\n";
  if (s.destination == Destination::Stderr) {
    writeWhole(STDERR_FILENO, line);
  } else {
    // The connection is opened for each line and closed after it.
    openlog(s.identity.c_str(), LOG_PID | LOG_CONS | LOG_NDELAY, LOG_USER);
    syslog(LOG_WARNING, "%s", message.c_str());
    closelog();
  }
  appendToCaptureFile(line);
}
