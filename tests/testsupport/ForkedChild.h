#pragma once
// A child process made with fork() that runs a function of the test and can send lines back.
// Fork only while the test process has no other threads. The child ends with _exit(), so no
// destructor or test-framework hook of the parent runs in it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class ForkedChild {
 public:
  // Starts the child; it exits with body's result, or 1 when body throws (the message goes to stderr).
  explicit ForkedChild(std::function<int(ForkedChild& self)> body);
  // Kills and reaps a child that is still running.
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  pid_t pid() const { return pid_; }

  // Child side: sends one line (without newline) to the parent.
  void report(const std::string& line);
  // Parent side: the next line the child reported, or nothing when none came in time or the child ended.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout);

  // Parent side: signals the child, and waits for it; wait() returns the exit status, or 128 + signal.
  void kill(int signal);
  int wait();

  // Child side: drops supplementary groups, then takes gid and uid (real, effective, saved) for good.
  static void becomeUser(uid_t uid, gid_t gid);

 private:
  pid_t pid_ = -1;
  int readFd_ = -1;
  int writeFd_ = -1;
  bool reaped_ = false;
  std::string pending_;
};
