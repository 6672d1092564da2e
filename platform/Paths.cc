#include "Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "UserAccount.h"

namespace {

const char kDaemonPortName[] = "Quarnel StovaneDaemon";
const char kEnginePortName[] = "com.quarnel.Stovane.engine.\"Engine\"";

// An environment value that names an absolute path; relative values are ignored, as XDG asks.
std::string absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return {};
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string homeFolder() {
  std::string home = absoluteEnv("HOME");
  if (!home.empty()) return home;
  auto account = UserAccount::findByUid(geteuid());
  if (!account || account->home.empty())
    throw std::runtime_error("no home folder for uid " + std::to_string(geteuid()));
  return account->home;
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// mkdir -p: missing parents get `parentMode`, the folder itself `mode` (set again after mkdir so
// the umask cannot widen or narrow it). An existing folder we own gets `mode` too.
void makeFolder(const std::string& path, mode_t mode, mode_t parentMode) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (mkdir(parent.c_str(), parentMode) != 0 && errno != EEXIST) throwErrno(errno, "cannot create folder " + parent);
  }
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throwErrno(errno, "cannot create folder " + path);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) throwErrno(errno, "cannot examine folder " + path);
  if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR, "not a folder (or a symbolic link): " + path);
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != mode && chmod(path.c_str(), mode) != 0)
    throwErrno(errno, "cannot set the mode of folder " + path);
}

}  // namespace

Paths::Paths(Mode mode) : mode_(mode) {
  const std::string root = absoluteEnv("STOVANE_ROOT");
  underRoot_ = !root.empty();
  const std::string uid = std::to_string(geteuid());
  if (mode == Mode::System) {
    state_ = root + "/var/lib/stovane";
    runtime_ = root + "/run/stovane";
    log_ = root + "/var/log/stovane";
    temp_ = underRoot_ ? root + "/tmp" : "/tmp";
    return;
  }
  if (underRoot_) {
    state_ = root + "/home/" + uid + "/.local/state/stovane";
    runtime_ = root + "/run/user/" + uid + "/stovane";
    temp_ = root + "/tmp";
  } else {
    std::string stateHome = absoluteEnv("XDG_STATE_HOME");
    state_ = (stateHome.empty() ? homeFolder() + "/.local/state" : stateHome) + "/stovane";
    std::string runtimeDir = absoluteEnv("XDG_RUNTIME_DIR");
    runtime_ = runtimeDir.empty() ? "/tmp/stovane-" + uid : runtimeDir + "/stovane";
    std::string tmp = absoluteEnv("TMPDIR");
    temp_ = tmp.empty() ? "/tmp" : tmp;
    if (runtimeDir.empty()) checkPrivateRuntimeFallback();
  }
  log_ = state_ + "/log";
}

// The fallback sits in a folder everyone can write to, so someone else may have made it first:
// it is used only when it is a real folder of ours that nobody else can enter.
void Paths::checkPrivateRuntimeFallback() const {
  if (mkdir(runtime_.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(errno, "cannot create folder " + runtime_);
  struct stat st {};
  if (lstat(runtime_.c_str(), &st) != 0) throwErrno(errno, "cannot examine folder " + runtime_);
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    throwErrno(EPERM, "runtime folder " + runtime_ + " is not a private folder of uid " + std::to_string(geteuid()) +
                          "; remove it or set XDG_RUNTIME_DIR");
}

Paths::Mode Paths::modeFromEnvironment() {
  const char* value = std::getenv("STOVANE_MODE");
  if (!value || !*value) return geteuid() == 0 ? Mode::System : Mode::User;
  std::string mode = value;
  if (mode == "system") return Mode::System;
  if (mode == "user") return Mode::User;
  throw std::invalid_argument("STOVANE_MODE must be \"system\" or \"user\", not \"" + mode + "\"");
}

std::string Paths::portSocket(const std::string& portName) const {
  if (portName.empty() || portName == "." || portName == ".." || portName.find('/') != std::string::npos ||
      portName.find('\0') != std::string::npos)
    throw std::invalid_argument("port name is not a plain file name: \"" + portName + "\"");
  return runtime_ + "/" + portName;
}

std::string Paths::daemonSocket() const { return portSocket(kDaemonPortName); }

std::string Paths::engineSocket() const { return portSocket(kEnginePortName); }

void Paths::createFolders() const {
  const bool system = mode_ == Mode::System;
  // System parents (/var/lib, /run ...) must stay traversable; a user's own parents stay private.
  const mode_t parentMode = system ? 0755 : 0700;
  makeFolder(state_, 0700, parentMode);
  makeFolder(runtime_, system ? 0755 : 0700, parentMode);
  // Every user's observers make their sockets here; the sticky bit keeps them from removing each other's.
  makeFolder(notificationBusFolder(), system ? 01777 : 0700, parentMode);
  makeFolder(log_, 0700, parentMode);
  if (underRoot_) makeFolder(temp_, 01777, 0755);
}
