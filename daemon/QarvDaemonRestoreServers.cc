#include "QarvDaemonRestoreServers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "QarvDaemonEnvironment.h"
#include "QarvProgramLocator.h"
#include "QarvRestoreMessage.h"
#include "SystemLog.h"
#include "UserAccount.h"

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A new file `name` in the user's `folder`, given to the user. The folder is the user's, so
// whatever stands there is removed first and the file is made afresh: root never opens a link or
// a file the user placed.
int newUserFile(const std::string& folder, const char* name, uid_t uid, gid_t gid) {
  Descriptor parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (parent.get() < 0) throw std::system_error(errno, std::generic_category(), folder + " is not a folder");
  if (unlinkat(parent.get(), name, 0) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), "cannot remove " + folder + "/" + name);
  const int fd = openat(parent.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot make " + folder + "/" + name);
  if (fchown(fd, uid, gid) != 0) {
    const int error = errno;
    close(fd);
    throw std::system_error(error, std::generic_category(), "cannot give " + folder + "/" + name + " to its user");
  }
  return fd;
}

}  // namespace

PlistDict QarvDaemonRestoreServers::serverFor(uid_t uid, const std::vector<std::string>& environment) {
  auto reply = [uid](const std::string& socket) {
    return PlistDict{{"socket", socket}, {"portName", std::string(kQarvRestorePortName)},
                     {"uid", static_cast<std::int64_t>(uid)}};
  };
  if (auto found = servers_.find(uid); found != servers_.end()) return reply(found->second.socket);

  const UserAccount user = UserAccount::byUid(uid);
  const std::string folder = prepareFolder(uid, user.gid);
  const std::string socket = folder + "/" + kQarvRestorePortName;
  // A socket left by a server that died with the daemon would stand in the new server's way.
  unlink(socket.c_str());

  ChildProcess::Options options;
  options.argv = {QarvProgramLocator::find("StovaneEngine"), "-r", "1"};
  options.environment = environment;
  // The server's own last words stay in the user's folder, where its user may read them.
  Descriptor err(newUserFile(folder, "StovaneEngine.err", uid, user.gid));
  options.err = ChildProcess::Stream::descriptor(err.get());
  // Never root for another user: the server reads backups and writes restored items as the user.
  // The system-wide daemon starts it as root, told whose it is: the server keeps a helper for
  // attaching disk images, then becomes that user itself before it serves.
  if (geteuid() == 0)
    options.argv.insert(options.argv.end(), {"--restore-user", std::to_string(uid)});
  else if (uid != geteuid())
    options.user = user;
  ChildProcess process = ChildProcess::start(options);
  const pid_t pid = process.pid();
  servers_.emplace(uid, Server{std::move(process), socket});
  QarvDaemonEnvironment::current().runLoop().addChildExit(
      pid, [this, uid](const RunLoop::ChildExit& exit) { serverEnded(uid, exit); });
  SystemLog::write("restore server for uid " + std::to_string(uid) + " started (pid " + std::to_string(pid) + ")");
  return reply(socket);
}

std::optional<uid_t> QarvDaemonRestoreServers::userServedBy(pid_t pid) const {
  for (const auto& [uid, server] : servers_)
    if (server.process.pid() == pid) return uid;
  return std::nullopt;
}

std::string QarvDaemonRestoreServers::prepareFolder(uid_t uid, gid_t gid) const {
  const std::string folder = QarvDaemonEnvironment::current().paths().runtimeFolder() + "/" +
                             kQarvRestoreFolderPrefix + std::to_string(uid);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "cannot make " + folder);
  // Opened without following a link, so that ownership goes to this very folder and nothing it
  // might point to.
  Descriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), folder + " is not a folder");
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) throw std::system_error(errno, std::generic_category(), "cannot read " + folder);
  if ((st.st_uid != uid || st.st_gid != gid) && fchown(fd.get(), uid, gid) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot give " + folder + " to uid " + std::to_string(uid));
  if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot make " + folder + " private");
  return folder;
}

void QarvDaemonRestoreServers::serverEnded(uid_t uid, const RunLoop::ChildExit& exit) {
  auto found = servers_.find(uid);
  if (found == servers_.end() || found->second.process.pid() != exit.pid) return;
  unlink(found->second.socket.c_str());
  servers_.erase(found);
  const std::string how =
      exit.signal > 0 ? "signal " + std::to_string(exit.signal) : "exit " + std::to_string(exit.exitCode);
  SystemLog::write("restore server for uid " + std::to_string(uid) + " ended (" + how + ")");
}
