/*
 * Test helpers: self-removing temporary folders, paths of built programs, child processes run to
 * completion or in the background, whole-file reads and writes, random volume UUIDs, loop-device
 * checks and loopback port probes. runCommand is the core. It spawns the program with three pipes,
 * writes any input, then polls standard output and error until both reach end of file, and only
 * then reaps the child. runOrThrow and the temporary folder's destructor both run commands through
 * it.
 */
#include "TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "LoopDevice.h"

extern char** environ;

TestTempDir::TestTempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the trailing XXXXXX in place, so the buffer must end with them; an unset or
  // empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/stovane-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
  path_ = pattern;
}

TestTempDir::~TestTempDir() {
  std::error_code ec;
  // Undo chattr +i and read-only folders left by tests before removing.
  std::filesystem::remove_all(path_, ec);
  // When the first removal fails, give the owner full rights throughout and try once more. Any
  // second failure stays in ec, so the destructor never throws.
  if (ec) {
    std::vector<std::string> argv = {"/bin/chmod", "-R", "u+rwx", path_};
    runCommand(argv);
    std::filesystem::remove_all(path_, ec);
  }
}

std::string builtProgram(const std::string& name) {
  // Subfolders are tried in this order, and the first executable match wins.
  for (const char* sub : {"engine", "daemon", "cli"}) {
    std::string candidate = std::string(STOVANE_BINARY_DIR) + "/" + sub + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("program not built: " + name);
}

std::string sourceFile(const std::string& relative) { return std::string(STOVANE_SOURCE_DIR) + "/" + relative; }

namespace {

// Does one read per call; end of file and errors both leave `into` unchanged, which runCommand
// takes as the stream being closed.
void drain(int fd, std::string& into) {
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) into.append(buffer, static_cast<size_t>(n));
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& input) {
  int outPipe[2], errPipe[2], inPipe[2];
  // O_CLOEXEC keeps every pipe end out of the child, and the dup2 actions give the child copies on
  // 0, 1 and 2 without the flag.
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  std::vector<std::string> envStrings;
  // Inherited entries whose key is overridden are dropped, so env {"HOME": "/x"} replaces HOME
  // rather than adding a second one.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    if (!env.count(key)) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // exec takes non-const char*, so both arrays point into local string copies that must outlive
  // posix_spawn.
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] must be a path.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends so that its reads see end of file once the child exits.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  }
  if (!input.empty()) {
    ssize_t ignored = write(inPipe[1], input.data(), input.size());
    (void)ignored;
  }
  // Closing the write end gives the child end of file on its standard input.
  close(inPipe[1]);

  CommandResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    // No timeout: a child that never closes its outputs blocks here. EINTR retries, and any other
    // error stops collecting.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::string& into = i == 0 ? result.out : result.err;
      size_t before = into.size();
      drain(fds[i].fd, into);
      // A ready descriptor that yields no bytes is finished; setting it to -1 makes poll ignore
      // it.
      if (into.size() == before) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) reports 137.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ChildProcess startInBackground(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                               const std::string& outputBase) {
  ChildProcess::Options options;
  options.argv = argv;
  // Only these entries form the child's environment; nothing is inherited.
  for (const auto& [key, value] : env) options.environment.push_back(key + "=" + value);
  options.in = ChildProcess::Stream::pipe();
  options.out = ChildProcess::Stream::file(outputBase + ".out");
  options.err = ChildProcess::Stream::file(outputBase + ".err");
  return ChildProcess::start(options);
}

void writeTextFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string freshVolumeUuid() {
  std::random_device source;
  std::uniform_int_distribution<int> digit(0, 15);
  const char* hex = "0123456789abcdef";
  std::string uuid;
  for (int group : {8, 4, 4, 4, 12}) {
    if (!uuid.empty()) uuid += '-';
    for (int i = 0; i < group; ++i) uuid += hex[digit(source)];
  }
  // Index 14 is the first character of the third group (8 + dash + 4 + dash).
  uuid[14] = '4';  // a random (version 4) UUID
  return uuid;
}

bool loopDevicesUsable() { return geteuid() == 0 && access("/dev/loop-control", R_OK | W_OK) == 0; }

bool loopDeviceBacks(const std::string& device, const std::string& file) {
  struct stat st;
  // The match is by device and inode, so any path to the same file counts.
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::vector<std::string> devices = LoopDevice::devicesBackedBy(st.st_dev, st.st_ino);
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

bool loopDeviceLetGo(const std::string& device, const std::string& file) {
  // 100 tries at 50 ms each give the 5 s limit.
  for (int i = 0; i < 100; ++i) {
    if (!loopDeviceBacks(device, file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void runOrThrow(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  CommandResult result = runCommand(argv, env);
  if (result.exitStatus != 0) throw std::runtime_error(argv[0] + " failed: " + result.err);
}

std::uint16_t freeLoopbackPort() {
  // Binding port 0 lets the kernel choose a port, and getsockname reads it back. The port is freed
  // again on close, so another process may take it before the caller does.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) close(fd);
  if (!bound) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

bool loopbackPortAccepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocking connect; a refused or failed connection yields false.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}
