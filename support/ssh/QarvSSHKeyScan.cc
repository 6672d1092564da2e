#include "QarvSSHKeyScan.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "AtomicFile.h"
#include "ChildProcess.h"
#include "QarvKnownHostsFile.h"

namespace {

const std::size_t kMaxOutput = 1 << 20;

std::string readAll(int fd, int timeoutSeconds) {
  std::string out;
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, (timeoutSeconds + 5) * 1000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) throw std::runtime_error("ssh-keyscan gave no answer in time");
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(count));
    if (out.size() > kMaxOutput) throw std::runtime_error("ssh-keyscan answered too much");
  }
}

// Makes each missing folder of the file's path private to this user.
void makeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), "cannot create folder " + folder);
  }
}

}  // namespace

std::string QarvSSHKeyScan::program() {
  const char* chosen = std::getenv("STOVANE_SSH_KEYSCAN");
  return chosen && chosen[0] == '/' ? chosen : "/usr/bin/ssh-keyscan";
}

std::vector<QarvSSHHostKey> QarvSSHKeyScan::scan(const std::string& host, std::uint16_t port, int timeoutSeconds) {
  ChildProcess::Options options;
  // "--" ends the options, so no host name can pass for one.
  options.argv = {program(), "-T", std::to_string(timeoutSeconds), "-p", std::to_string(port == 0 ? 22 : port),
                  "--", host};
  options.environment = {"PATH=/usr/bin:/bin"};
  options.out = ChildProcess::Stream::pipe();
  ChildProcess child = ChildProcess::start(options);
  const std::string output = readAll(child.stdoutPipe(), timeoutSeconds);
  child.wait();
  std::vector<QarvSSHHostKey> keys;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, type, base64;
    if (!(fields >> name >> type >> base64) || name[0] == '#') continue;
    if (auto key = QarvSSHHostKey::fromText(type, base64)) keys.push_back(std::move(*key));
  }
  if (keys.empty())
    throw std::runtime_error("no host key came from " + QarvKnownHostsFile::hostName(host, port) +
                             " (is an SSH server listening there?)");
  return keys;
}

void QarvSSHKeyScan::record(const std::string& path, const std::string& host, std::uint16_t port,
                            const std::vector<QarvSSHHostKey>& keys) {
  const std::string name = QarvKnownHostsFile::hostName(host, port);
  std::string kept;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    std::istringstream lines(AtomicFile::read(path, 16 << 20));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string hosts;
      fields >> hosts;
      if (hosts != name) kept += line + "\n";
    }
  } else {
    makeParents(path);
  }
  for (const QarvSSHHostKey& key : keys) kept += QarvKnownHostsFile::entryLine(host, port, key) + "\n";
  AtomicFile::write(path, kept, 0600);
}
