/*
 * Starts a program in a forked child from an argument list and an explicit environment, optionally
 * under another uid, and tracks it through a pidfd. prepare() and prepareStream() check the
 * request and build every string, pointer array and stream plan in the parent. start() then blocks
 * signals and forks, and the child (runChild) resets signals, switches identity, wires its streams
 * and execs; on any failure it writes a ChildFailure into a close-on-exec report pipe. The parent
 * reads that pipe: end-of-file means exec happened, while a full record means the child is reaped
 * and a system_error is thrown. Afterwards signal(), wait(), waitFor() and tryWait() go through
 * pidfd_ and reap(), which keeps the status in status_ so that later calls return it.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

// The pidfd calls go through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.

namespace {

// What the child reports over the CLOEXEC pipe when it cannot reach exec.
enum class Step : int { Setgroups, Setresgid, Setresuid, VerifyIds, OpenStream, Redirect, Chdir, Exec };

// Sent as raw bytes in a single write of a few ints, below the pipe's atomic-write size; the
// parent treats the child as failed only when it reads exactly sizeof bytes.
struct ChildFailure {
  Step step;
  int stream;  // 0..2 for OpenStream / Redirect
  int error;
};

// Everything the child needs, prepared by the parent: after fork the child may only make
// async-signal-safe calls, so nothing here allocates once the child runs.
struct Prepared {
  // argv and envp point into the elements of argStorage and envStorage and end with a null
  // pointer, so the storage vectors must not be resized once the pointers are built.
  std::vector<std::string> argStorage, envStorage;
  std::vector<char*> argv, envp;
  const char* workingFolder = nullptr;
  bool switchUser = false;
  bool newSession = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  int source[3] = {-1, -1, -1};        // existing fd for Fd / Pipe streams
  const char* path[3] = {};             // file to open for File / AppendFile / Null streams
  int openFlags[3] = {};
  // A stream that is not inherited has either a path to open or a source descriptor, never
  // neither.
  bool inherit[3] = {};
};

// Every string reaches the kernel as a C string, where an embedded NUL would silently cut it
// short. The error message therefore shows the text only up to that NUL.
void refuseNul(const std::string& text, const char* what) {
  if (text.find('\0') != std::string::npos)
    throw std::invalid_argument(std::string(what) + " contains a NUL byte: " + text.c_str());
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Resets fd to -1, so closing the same variable again on a later path does nothing.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Takes a non-const reference because data() must give the char* that execve's arrays hold.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// _exit skips atexit handlers and the flushing of stdio buffers copied from the parent. The failed
// write result is dropped because the child has nothing left to do with it.
[[noreturn]] void reportAndExit(int reportFd, Step step, int stream, int error) {
  ChildFailure failure{step, stream, error};
  ssize_t ignored = write(reportFd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Raw system calls: the child is the only thread of its process, so the per-thread kernel calls
// are the whole switch, and glibc's all-threads machinery (not async-signal-safe) is avoided.
void switchIdentity(const Prepared& p, int reportFd) {
  // Groups come first and uid last, because after setresuid the child no longer has the privilege
  // to change its groups or gid.
  if (syscall(SYS_setgroups, p.groups.size(), p.groups.data()) != 0)
    reportAndExit(reportFd, Step::Setgroups, -1, errno);
  if (syscall(SYS_setresgid, p.gid, p.gid, p.gid) != 0) reportAndExit(reportFd, Step::Setresgid, -1, errno);
  if (syscall(SYS_setresuid, p.uid, p.uid, p.uid) != 0) reportAndExit(reportFd, Step::Setresuid, -1, errno);
  // All three ids of each kind are read back; any mismatch is reported as EPERM at the VerifyIds
  // step.
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (syscall(SYS_getresuid, &ruid, &euid, &suid) != 0 || syscall(SYS_getresgid, &rgid, &egid, &sgid) != 0 ||
      ruid != p.uid || euid != p.uid || suid != p.uid || rgid != p.gid || egid != p.gid || sgid != p.gid)
    reportAndExit(reportFd, Step::VerifyIds, -1, EPERM);
}

// Runs only in the child and ends either in execve or in _exit through reportAndExit.
[[noreturn]] void runChild(const Prepared& p, int reportFd) {
  // Handlers and blocked signals of the parent (a RunLoop blocks the ones it reads through
  // signalfd) must not carry over into the program.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  // Calls for SIGKILL and SIGSTOP fail and are ignored; every other signal gets its default
  // action.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // start() blocked every signal before fork, so until this line the child runs with all of them
  // blocked.
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // A freshly forked process is never a process-group leader, so setsid() can succeed here; its
  // result is not checked.
  if (p.newSession) setsid();
  if (p.switchUser) switchIdentity(p, reportFd);

  // Files are opened as the target user, so root never creates output in a user's folder.
  // Each source goes above 2 first so no dup2 below overwrites a source still needed.
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (p.inherit[i]) continue;
    int fd = p.source[i];
    if (p.path[i]) {
      // The 0600 mode matters only when O_CREAT creates the file. Relative paths resolve against
      // the parent's folder, because chdir comes later.
      fd = open(p.path[i], p.openFlags[i], 0600);
      if (fd < 0) reportAndExit(reportFd, Step::OpenStream, i, errno);
    }
    moved[i] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) reportAndExit(reportFd, Step::Redirect, i, errno);
  }
  // dup2 clears close-on-exec on the target, so descriptors 0..2 survive exec while the moved
  // copies above 2 close.
  for (int i = 0; i < 3; ++i)
    if (moved[i] >= 0 && dup2(moved[i], i) < 0) reportAndExit(reportFd, Step::Redirect, i, errno);

  // The folder is entered after the user switch, so the target user's permissions decide whether
  // the change succeeds.
  if (p.workingFolder && chdir(p.workingFolder) != 0) reportAndExit(reportFd, Step::Chdir, -1, errno);
  // Descriptors someone opened without O_CLOEXEC stay out of the program too.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  // No PATH search takes place, which is why prepare() requires a '/' in argv[0]. On success the
  // report pipe's write end closes at exec, and the parent reads end-of-file.
  execve(p.argv[0], p.argv.data(), p.envp.data());
  reportAndExit(reportFd, Step::Exec, -1, errno);
}

std::string describeFailure(const ChildFailure& f, const ChildProcess::Options& o) {
  static const char* const streamNames[] = {"standard input", "standard output", "standard error"};
  const char* stream = f.stream >= 0 && f.stream < 3 ? streamNames[f.stream] : "a stream";
  std::string uid = o.user ? std::to_string(o.user->uid) : "?";
  switch (f.step) {
    case Step::Setgroups: return "setgroups for uid " + uid;
    case Step::Setresgid: return "setresgid to gid " + (o.user ? std::to_string(o.user->gid) : "?");
    case Step::Setresuid: return "setresuid to uid " + uid;
    case Step::VerifyIds: return "ids are not uid " + uid + " after the switch";
    case Step::OpenStream: {
      const ChildProcess::Stream& s = f.stream == 0 ? o.in : f.stream == 1 ? o.out : o.err;
      return "open " + (s.path.empty() ? std::string("/dev/null") : s.path) + " for " + stream;
    }
    case Step::Redirect: return std::string("redirect ") + stream;
    case Step::Chdir: return "change to folder " + o.workingFolder;
    case Step::Exec: return "exec";
  }
  // Reached only for a step value outside the enum.
  return "start";
}

// The parent's end goes into pipes, and the child's end goes into childEnds for start() to close
// after fork. Both ends are close-on-exec, so the program never holds the parent's end; holding
// the write end of its own stdin would keep it from ever seeing end-of-file.
void prepareStream(Prepared& p, int i, const ChildProcess::Stream& s, int pipes[3], int childEnds[3]) {
  using Kind = ChildProcess::Stream::Kind;
  // O_NOFOLLOW refuses a symlink as the last path component. Without O_EXCL an existing file is
  // reused: File truncates it and AppendFile appends to it.
  const int writeFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  switch (s.kind) {
    case Kind::Null:
      p.path[i] = "/dev/null";
      p.openFlags[i] = (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC;
      break;
    case Kind::Inherit: p.inherit[i] = true; break;
    case Kind::File:
    case Kind::AppendFile:
      refuseNul(s.path, "stream path");
      if (s.path.empty()) throw std::invalid_argument("file stream without a path");
      // Points into the caller's Options, which stay alive for the whole start() call.
      p.path[i] = s.path.c_str();
      p.openFlags[i] = i == 0 ? (O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                              : writeFlags | (s.kind == Kind::File ? O_TRUNC : O_APPEND);
      break;
    case Kind::Fd:
      // The caller's descriptor is only duplicated in the child; it is never closed here.
      if (s.fd < 0) throw std::invalid_argument("descriptor stream without a descriptor");
      p.source[i] = s.fd;
      break;
    case Kind::Pipe: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) throwErrno(errno, "pipe for a child's stream");
      pipes[i] = i == 0 ? ends[1] : ends[0];
      childEnds[i] = i == 0 ? ends[0] : ends[1];
      p.source[i] = childEnds[i];
      break;
    }
  }
}

Prepared prepare(const ChildProcess::Options& o) {
  if (o.argv.empty()) throw std::invalid_argument("child process without a program");
  if (o.argv[0].find('/') == std::string::npos)
    throw std::invalid_argument("child program must be given as a path: " + o.argv[0]);
  Prepared p;
  for (const auto& a : o.argv) refuseNul(a, "argument");
  for (const auto& e : o.environment) {
    refuseNul(e, "environment entry");
    // For example, "A=" is accepted, while "A" and "=x" are rejected.
    if (e.find('=') == std::string::npos || e.front() == '=')
      throw std::invalid_argument("environment entry is not NAME=value: " + e);
  }
  refuseNul(o.workingFolder, "working folder");
  p.argStorage = o.argv;
  p.envStorage = o.environment;
  p.argv = pointersTo(p.argStorage);
  p.envp = pointersTo(p.envStorage);
  if (!o.workingFolder.empty()) p.workingFolder = o.workingFolder.c_str();
  p.newSession = o.newSession;

  if (o.user) {
    // A non-root caller may name its own uid and gid; then switchUser stays false and the child
    // keeps the caller's groups.
    const bool alreadyThem = geteuid() == o.user->uid && getuid() == o.user->uid && getegid() == o.user->gid;
    if (geteuid() != 0 && !alreadyThem)
      throwErrno(EPERM, "cannot start " + o.argv[0] + " as uid " + std::to_string(o.user->uid) +
                            ": only root can switch users");
    p.switchUser = geteuid() == 0;
    p.uid = o.user->uid;
    p.gid = o.user->gid;
    // An empty group list becomes just the primary gid, so root's supplementary groups do not
    // carry over.
    p.groups = o.user->groups.empty() ? std::vector<gid_t>{o.user->gid} : o.user->groups;
  }
  return p;
}

}  // namespace

std::string ChildProcess::ExitStatus::describe() const {
  if (exited()) return "exit status " + std::to_string(exitCode);
  if (signal > 0)
    return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")" + (coreDumped ? ", core dumped" : "");
  // Reached when reap() saw ECHILD, which leaves both exitCode and signal unset.
  return "unknown end (reaped elsewhere)";
}

ChildProcess ChildProcess::start(const Options& options) {
  Prepared p = prepare(options);
  ChildProcess child;
  int childEnds[3] = {-1, -1, -1};
  int report[2] = {-1, -1};
  // Parent ends already stored in child.pipes_ are closed by child's destructor when the exception
  // leaves start().
  auto closeChildEnds = [&] {
    for (int& fd : childEnds) closeFd(fd);
    closeFd(report[0]);
    closeFd(report[1]);
  };
  try {
    prepareStream(p, 0, options.in, child.pipes_, childEnds);
    prepareStream(p, 1, options.out, child.pipes_, childEnds);
    prepareStream(p, 2, options.err, child.pipes_, childEnds);
    if (pipe2(report, O_CLOEXEC) != 0) throwErrno(errno, "pipe for starting " + options.argv[0]);
  } catch (...) {
    closeChildEnds();
    throw;
  }

  // Signals stay blocked across fork so no handler of ours runs in the child before it resets them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  pid_t pid = fork();
  if (pid == 0) runChild(p, report[1]);
  // errno is saved before pthread_sigmask can change it.
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The parent's copy of the write end must close, or the read below would never see end-of-file
  // once the child execs.
  closeFd(report[1]);
  for (int& fd : childEnds) closeFd(fd);
  if (pid < 0) {
    closeFd(report[0]);
    throwErrno(forkError, "fork for " + options.argv[0]);
  }
  child.pid_ = pid;

  ChildFailure failure{};
  ssize_t n;
  // Zero bytes means exec closed the pipe, so the program is running.
  while ((n = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  closeFd(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    // The child has already called _exit; reaping it here leaves no zombie behind the exception.
    child.wait();
    throwErrno(failure.error, "cannot start " + options.argv[0] + ": " + describeFailure(failure, options));
  }

  // The pid is an unreaped child of ours, so it cannot yet belong to another process when the
  // pidfd is opened.
  child.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (child.pidfd_ < 0) {
    int error = errno;
    ::kill(pid, SIGKILL);
    child.wait();
    throwErrno(error, "pidfd_open for " + options.argv[0]);
  }
  return child;
}

// Members start at their defaults, so the closeAll() inside the assignment finds nothing to close.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Kills and reaps any child this object still owned before taking over the other one.
    closeAll();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    for (int i = 0; i < 3; ++i) pipes_[i] = other.pipes_[i];
    status_ = other.status_;
    other.pid_ = -1;
    other.pidfd_ = -1;
    for (int& fd : other.pipes_) fd = -1;
    other.status_.reset();
  }
  return *this;
}

ChildProcess::~ChildProcess() { closeAll(); }

void ChildProcess::closeAll() {
  // Only a child that is still unreaped is killed; exceptions must not leave the destructor.
  if (pid_ > 0 && !status_) {
    try {
      kill();
      wait();
    } catch (...) {
      // Nothing more can be done for a child that cannot be signalled or reaped.
    }
  }
  closeFd(pidfd_);
  for (int& fd : pipes_) closeFd(fd);
  pid_ = -1;
  status_.reset();
}

std::string ChildProcess::readStderr() {
  std::string text;
  char buffer[4096];
  for (;;) {
    // Without a stderr pipe, pipes_[2] is -1 and the read fails, so the result is empty. Any error
    // other than EINTR ends the loop with the text read so far.
    ssize_t n = ::read(pipes_[2], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

void ChildProcess::closeStdin() { closeFd(pipes_[0]); }

void ChildProcess::detach() {
  // The child stays unreaped and running; the pidfd and pipes are only closed on this side.
  closeFd(pidfd_);
  for (int& fd : pipes_) closeFd(fd);
  pid_ = -1;
  status_.reset();
}

void ChildProcess::signal(int signalNumber) {
  if (status_ || pidfd_ < 0) return;
  // ESRCH, a process that has already ended but is not yet reaped, is not treated as an error.
  if (syscall(SYS_pidfd_send_signal, pidfd_, signalNumber, nullptr, 0) != 0 && errno != ESRCH)
    throwErrno(errno, "signal " + std::to_string(signalNumber) + " to child " + std::to_string(pid_));
}

void ChildProcess::terminate() { signal(SIGTERM); }

void ChildProcess::kill() { signal(SIGKILL); }

// A blocking reap always yields a status.
ChildProcess::ExitStatus ChildProcess::wait() { return *reap(true); }

std::optional<ChildProcess::ExitStatus> ChildProcess::tryWait() { return reap(false); }

std::optional<ChildProcess::ExitStatus> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  // With no pidfd there is nothing to poll, so this falls back to a blocking reap.
  if (status_ || pidfd_ < 0) return reap(true);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed after each EINTR and clamped to 0..INT_MAX ms; a deadline
    // already passed gives 0, and poll then returns at once.
    auto waitMs = std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max());
    pollfd pfd{pidfd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(waitMs));
    // The pidfd becomes readable once the process ends, so this blocking reap returns without
    // waiting.
    if (ready > 0) return reap(true);
    if (ready == 0) return std::nullopt;
    if (errno != EINTR) throwErrno(errno, "poll on child " + std::to_string(pid_));
  }
}

std::optional<ChildProcess::ExitStatus> ChildProcess::reap(bool block) {
  if (status_) return status_;
  if (pid_ <= 0) throw std::logic_error("no child process to wait for");
  siginfo_t info{};
  int rc;
  while ((rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | (block ? 0 : WNOHANG))) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno != ECHILD) throwErrno(errno, "wait for child " + std::to_string(pid_));
    status_ = ExitStatus{};  // a run loop's child-exit source reaped it first
    return status_;
  }
  if (info.si_pid == 0) return std::nullopt;  // WNOHANG and still running
  ExitStatus status;
  // For CLD_EXITED si_status is the exit code, as 3 for "exit 3"; for a killed or dumped child it
  // is the signal number.
  if (info.si_code == CLD_EXITED) {
    status.exitCode = info.si_status;
  } else {
    status.signal = info.si_status;
    status.coreDumped = info.si_code == CLD_DUMPED;
  }
  status_ = status;
  return status_;
}
