/*
 * Forks a child that runs a test function and talks back over a pipe. The child writes
 * newline-ended lines with report(), and the parent reads them with nextLine(), which keeps
 * partial reads in pending_. The parent signals the child with kill() and reaps it with wait().
 * The destructor kills and reaps a child that wait() has not reaped. becomeUser() lets the child
 * drop to another user.
 */
#include "ForkedChild.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

ForkedChild::ForkedChild(std::function<int(ForkedChild& self)> body) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of any program that the child or the parent execs.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  pid_ = fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    // The child keeps only the write end, and its status stays 1 when body throws.
    close(fds[0]);
    writeFd_ = fds[1];
    int status = 1;
    try {
      status = body(*this);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "forked child failed: %s\n", e.what());
    }
    _exit(status);
  }
  // The parent closes its write end so that read() sees end of file once the child exits.
  close(fds[1]);
  readFd_ = fds[0];
}

ForkedChild::~ForkedChild() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    // Retries a wait that a signal interrupted, so the killed child gets reaped.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(readFd_);
}

void ForkedChild::report(const std::string& line) {
  std::string bytes = line + "\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(writeFd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "report to parent");
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> ForkedChild::nextLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{readFd_, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    // A timeout or a poll error gives nothing.
    if (rc <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = read(readFd_, buffer, sizeof buffer);
    // A read of 0 means every write end is closed, as when the child has exited.
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ForkedChild::kill(int signal) { ::kill(pid_, signal); }

int ForkedChild::wait() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  reaped_ = true;
  // A child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ForkedChild::becomeUser(uid_t uid, gid_t gid) {
  // Groups go first and the uid goes last, because once the uid is dropped the process may no
  // longer change its groups or gid. The getresuid check confirms that all three uids took the new
  // value.
  if (setgroups(0, nullptr) != 0) throw std::system_error(errno, std::generic_category(), "setgroups");
  if (setresgid(gid, gid, gid) != 0) throw std::system_error(errno, std::generic_category(), "setresgid");
  if (setresuid(uid, uid, uid) != 0) throw std::system_error(errno, std::generic_category(), "setresuid");
  uid_t r, e, s;
  if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid)
    throw std::runtime_error("uid did not change to " + std::to_string(uid));
}
