#pragma once
// One child process started from an argument list and an explicit environment (never through a
// shell), optionally as another user, tracked and signalled through its pidfd so that a signal
// can never reach a later process that reuses the pid.
//
// Owns the child's pidfd and the parent ends of any pipes. The child is killed and reaped when
// the object goes while it still runs; keep the object for as long as the child should live.
// Threads: one owner thread at a time. start() throws std::system_error naming the program and
// the step that failed (a missing program, a refused user switch, an output file that cannot be
// opened) and std::invalid_argument for a malformed request; the child is then already reaped.
//
// Reaping: wait(), waitFor() and tryWait() reap the child. A RunLoop child-exit source on pid() may
// reap it instead; the object then reports an unknown status and signals go nowhere.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "UserAccount.h"

class ChildProcess {
 public:
  // Where one of the child's standard streams goes.
  struct Stream {
    enum class Kind { Null, Inherit, File, AppendFile, Fd, Pipe };
    Kind kind = Kind::Null;
    std::string path;  // File, AppendFile; opened by the child after any user switch
    int fd = -1;       // Fd; still owned by the caller

    static Stream null() { return {}; }
    static Stream inherit() { return {Kind::Inherit, {}, -1}; }
    static Stream file(std::string path) { return {Kind::File, std::move(path), -1}; }
    static Stream appendTo(std::string path) { return {Kind::AppendFile, std::move(path), -1}; }
    static Stream descriptor(int fd) { return {Kind::Fd, {}, fd}; }
    static Stream pipe() { return {Kind::Pipe, {}, -1}; }
  };

  struct Options {
    std::vector<std::string> argv;         // argv[0] is the program's path (it must contain a '/')
    std::vector<std::string> environment;  // "NAME=value"; the child gets these and nothing else
    std::string workingFolder;             // empty: the parent's current folder
    Stream in, out, err;                   // default: /dev/null
    std::optional<UserAccount> user;       // run as this user (uid, gid, groups); needs root unless it is us
    bool newSession = false;               // a session of its own, so it outlives the parent's terminal
  };

  // How the child ended. exitCode >= 0 when it exited; signal > 0 when a signal ended it;
  // both unset when someone else reaped it.
  struct ExitStatus {
    int exitCode = -1;
    int signal = 0;
    bool coreDumped = false;

    bool exited() const { return exitCode >= 0; }
    bool succeeded() const { return exitCode == 0; }
    std::string describe() const;
  };

  static ChildProcess start(const Options& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }
  // Parent ends of the pipes asked for with Stream::pipe(), else -1. Owned by this object.
  int stdinPipe() const { return pipes_[0]; }
  int stdoutPipe() const { return pipes_[1]; }
  int stderrPipe() const { return pipes_[2]; }
  void closeStdin();
  // Reads the child's standard error pipe until the child closes it (at its end, at the latest).
  std::string readStderr();
  // Lets the child go on alone: this object forgets it and will neither signal, reap nor kill it.
  void detach();

  // Sends a signal to this child only; does nothing once it has been reaped.
  void signal(int signalNumber);
  void terminate();  // SIGTERM
  void kill();       // SIGKILL

  // Blocks until the child ends and reaps it.
  ExitStatus wait();
  // Waits at most `timeout`; an empty result when the child still runs.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
  // Reaps the child if it has ended, without blocking.
  std::optional<ExitStatus> tryWait();
  bool reaped() const { return status_.has_value(); }

 private:
  ChildProcess() = default;
  std::optional<ExitStatus> reap(bool block);
  void closeAll();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int pipes_[3] = {-1, -1, -1};
  std::optional<ExitStatus> status_;
};
