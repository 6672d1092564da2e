/*
 * Runs sshd as a child process with a generated config and keys in a private folder, and lets a
 * test stop, kill, restart and inspect it. The constructor writes the keys, authorized_keys and
 * sshd_config, then start() launches sshd and polls until its port accepts. stop() and kill()
 * leave server_ empty, so start() can run again with the same config, port and keys. kill() also
 * finds the server's descendants through /proc and kills them. An ssh-agent, once started, is
 * stopped when the object goes.
 */
#include "SshServerUnderTest.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

const char kSshd[] = "/usr/sbin/sshd";

// The processes below `root`, from each process's parent in /proc.
std::vector<pid_t> descendantsOf(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The command name sits in parentheses and may contain spaces or ')', so fields are read
      // after the last ')': first the state, then the parent pid. A process that vanished mid-scan
      // reads as empty and is skipped.
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      children.emplace(parent, pid);
    }
    closedir(proc);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

}  // namespace

bool SshServerUnderTest::usable() { return geteuid() == 0 && access(kSshd, X_OK) == 0; }

SshServerUnderTest::SshServerUnderTest() {
  // An existing /run/sshd is accepted; only other mkdir errors throw.
  if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot make /run/sshd");
  home_ = dir_.file("home");
  mkdir(home_.c_str(), 0755);
  mkdir(dir_.file("scratch").c_str(), 0700);
  hostKey_ = keygen("host_key");
  userKey_ = keygen("user_key");
  writeTextFile(dir_.file("authorized_keys"), readTextFile(userKey_ + ".pub"));
  // The port is chosen once and reused by restart(), replaceHostKey() and knownHostsLine().
  port_ = freeLoopbackPort();
  config_ = dir_.file("sshd_config");
  log_ = dir_.file("sshd.log");
  std::ostringstream config;
  // StrictModes no makes sshd skip its ownership and permission checks on these files.
  // ForceCommand internal-sftp serves SFTP in place of any command a client asks for, starting in
  // home_.
  config << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << hostKey_ << "\nPidFile none\n"
         << "AuthorizedKeysFile " << dir_.file("authorized_keys") << "\nStrictModes no\nPermitRootLogin yes\n"
         << "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nUsePAM no\nLogLevel VERBOSE\n"
         << "MaxStartups 50\nSubsystem sftp internal-sftp -d " << home_ << "\nForceCommand internal-sftp -d "
         << home_ << "\n";
  writeTextFile(config_, config.str());
  start();
}

SshServerUnderTest::~SshServerUnderTest() {
  // The agent is terminated after the server has stopped, with up to 5 seconds to exit.
  stop();
  if (agent_) {
    agent_->terminate();
    agent_->waitFor(std::chrono::seconds(5));
  }
}

std::string SshServerUnderTest::keygen(const std::string& name) {
  const std::string path = dir_.file(name);
  // Old files are removed first because ssh-keygen asks before overwriting an existing key;
  // replaceHostKey() relies on this.
  unlink(path.c_str());
  unlink((path + ".pub").c_str());
  runOrThrow({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", path});
  return path;
}

void SshServerUnderTest::start() {
  // -D: stay in the foreground as our child; -E: log to the file instead of syslog.
  server_.emplace(startInBackground({kSshd, "-D", "-f", config_, "-E", log_}, {{"PATH", "/usr/bin:/bin"}},
                                    dir_.file("sshd")));
  // Up to 500 tries 10 ms apart, about five seconds. An sshd that exits, for example over a bad
  // config, ends the wait early, and its log and stderr go into the exception.
  for (int tries = 0; tries < 500; ++tries) {
    if (loopbackPortAccepts(port_)) return;
    if (server_->tryWait()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("sshd did not start: " + logText() + readTextFile(dir_.file("sshd.err")));
}

void SshServerUnderTest::kill() {
  if (!server_) return;
  // Descendants are gathered before the parent dies, because afterwards they are reparented and
  // can no longer be found under its pid.
  const std::vector<pid_t> sessions = descendantsOf(server_->pid());
  server_->kill();
  for (pid_t session : sessions) ::kill(session, SIGKILL);
  server_->waitFor(std::chrono::seconds(5));
  // Clearing server_ makes a later stop() or kill() do nothing and lets restart() start a new
  // process.
  server_.reset();
}

void SshServerUnderTest::restart() {
  stop();
  start();
}

void SshServerUnderTest::stop() {
  if (!server_) return;
  server_->terminate();
  // Sends SIGTERM first, then SIGKILL if sshd has not exited within 5 seconds.
  if (!server_->waitFor(std::chrono::seconds(5))) server_->kill();
  server_.reset();
}

std::string SshServerUnderTest::url(const std::string& path) const {
  return "sftp://root@127.0.0.1:" + std::to_string(port_) + path;
}

std::string SshServerUnderTest::scratch(const std::string& name) const { return dir_.file("scratch/" + name); }

std::string SshServerUnderTest::knownHostsLine() const {
  std::istringstream fields(readTextFile(hostKey_ + ".pub"));
  std::string type, base64;
  fields >> type >> base64;
  return "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + base64;
}

std::string SshServerUnderTest::hostKeyFingerprint() const {
  CommandResult result = runCommand({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", hostKey_ + ".pub"});
  std::istringstream fields(result.out);
  std::string bits, fingerprint;
  // ssh-keygen -l prints the bit count and then the fingerprint; if it prints nothing, the result
  // is empty.
  fields >> bits >> fingerprint;
  return fingerprint;
}

void SshServerUnderTest::replaceHostKey() {
  stop();
  keygen("host_key");
  start();
}

std::string SshServerUnderTest::logText() const {
  try {
    return readTextFile(log_);
  } catch (const std::runtime_error&) {
    return {};
  }
}

std::vector<std::string> SshServerUnderTest::authenticationLines() const {
  std::vector<std::string> lines;
  std::istringstream in(logText());
  std::string line;
  while (std::getline(in, line))
    for (const char* mark : {"Accepted", "Failed", "Postponed", "authenticating user", "Invalid user",
                             "userauth", "invalid user"})
      if (line.find(mark) != std::string::npos) {
        lines.push_back(line);
        // A line is taken once even when several marks match, as in "Failed password for invalid
        // user".
        break;
      }
  return lines;
}

std::string SshServerUnderTest::startAgent() {
  const std::string socket = dir_.file("agent.sock");
  agent_.emplace(startInBackground({"/usr/bin/ssh-agent", "-D", "-a", socket}, {{"PATH", "/usr/bin:/bin"}},
                                   dir_.file("agent")));
  // Waits up to about five seconds for the agent's socket to appear, then carries on either way.
  for (int tries = 0; tries < 500 && access(socket.c_str(), F_OK) != 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string key = keygen("agent_key");
  runOrThrow({"/usr/bin/ssh-add", "-q", key}, {{"SSH_AUTH_SOCK", socket}});
  // Only the agent holds this key: the files go once it is added.
  writeTextFile(dir_.file("authorized_keys"), readTextFile(dir_.file("authorized_keys")) + readTextFile(key + ".pub"));
  // The appended key works for new logins without a restart, because sshd reads authorized_keys
  // when a client authenticates.
  unlink(key.c_str());
  unlink((key + ".pub").c_str());
  return socket;
}
