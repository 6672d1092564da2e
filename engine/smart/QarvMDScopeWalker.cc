/*
 * Walks each scope depth-first through directory descriptors, testing every entry against the
 * query and then descending into subfolders. For one collect call, a Walk object holds the shared
 * state: devices to skip, the excluded folder's device and node, every folder already visited
 * across scopes, and the results. With an owner account, collect runs the walk on a new thread
 * that first takes that account's file-system identity. Any exception thrown there is carried back
 * and rethrown on the caller's thread.
 */
#include "QarvMDScopeWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <set>
#include <thread>
#include <utility>

#include "MountTable.h"
#include "QarvCopyObjectException.h"
#include "QarvErrorNumber.h"
#include "SystemLog.h"

namespace {

using Identity = std::pair<dev_t, ino_t>;

// Compared by exact string with each mount's fileSystemType. Devices of matching mounts are
// refused when a folder is entered.
constexpr const char* kPseudoFileSystems[] = {
    "proc",    "sysfs",     "devtmpfs", "devpts",  "cgroup",      "cgroup2",  "debugfs",
    "tracefs", "securityfs", "pstore",  "bpf",     "configfs",    "fusectl",  "mqueue",
    "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs", "selinuxfs", "rpc_pipefs", "nsfs"};
constexpr const char* kNetworkFileSystems[] = {"nfs",  "nfs4",      "cifs",      "smb3",     "smbfs", "ncpfs",
                                               "afs",  "ceph",      "glusterfs", "9p",       "fuse.sshfs",
                                               "fuse.rclone", "fuse.davfs2", "fuse.s3fs"};

QarvCopyObjectException queryFailed(std::string reason, const std::string& path) {
  return QarvCopyObjectException(QarvErrorQueryFailed, std::nullopt, 0,
                                 PlistDict{{"reason", std::move(reason)}, {"path", path}});
}

class Walk {
 public:
  // The excluded folder is identified with stat, which follows links. If stat fails, nothing is
  // excluded.
  Walk(const QarvMDQuery& query, const QarvMDWalkSettings& settings) : query_(query), settings_(settings) {
    MountTable mounts;
    try {
      mounts = MountTable::current();
    } catch (const std::exception& failure) {
      throw queryFailed(std::string("the mount table cannot be read: ") + failure.what(), "/proc/self/mountinfo");
    }
    for (const MountEntry& mount : mounts.entries()) {
      bool skip = false;
      for (const char* type : kPseudoFileSystems) skip = skip || mount.fileSystemType == type;
      for (const char* type : kNetworkFileSystems) skip = skip || mount.fileSystemType == type;
      if (skip) skippedDevices_.insert(mount.device);
    }
    struct stat excluded {};
    if (settings.excluded && ::stat(settings.excluded->c_str(), &excluded) == 0)
      excluded_ = Identity(excluded.st_dev, excluded.st_ino);
  }

  // Each scope is resolved once with realpath. A scope already visited, or the excluded folder
  // itself, is closed and skipped without an error.
  std::vector<QarvMDScopeWalker::Found> run() {
    for (const std::string& scope : settings_.scopes) {
      char* resolved = ::realpath(scope.c_str(), nullptr);
      if (!resolved) throw queryFailed(std::string("the scope cannot be reached: ") + std::strerror(errno), scope);
      std::string path(resolved);
      ::free(resolved);
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) throw queryFailed(std::string("the scope cannot be opened: ") + std::strerror(errno), scope);
      struct stat status {};
      if (::fstat(fd, &status) != 0 || !visited_.insert(Identity(status.st_dev, status.st_ino)).second ||
          (excluded_ && *excluded_ == Identity(status.st_dev, status.st_ino))) {
        ::close(fd);
        continue;
      }
      walkFolder(fd, path);
    }
    // found_ is moved out, so a Walk yields its results once.
    return std::move(found_);
  }

 private:
  // Takes `fd` and closes it.
  void walkFolder(int fd, std::string& path) {
    // fdopendir takes over `fd`, and the closedir at the end closes it. When fdopendir fails, `fd`
    // has to be closed here.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
      ::close(fd);
      return;
    }
    // `path` is one shared buffer. Each name is appended after `base` and cut back before the
    // next. A base of 1 means the path is "/", so no slash is added: "/" with "etc" gives "/etc",
    // and "/home" with "a" gives "/home/a".
    const std::size_t base = path.size();
    std::vector<std::string> subfolders;
    // Subfolders are entered only after this listing ends, so descent never interleaves with
    // reading this stream. Each open level holds one descriptor.
    while (dirent* entry = ::readdir(folder)) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      QarvMDEntry::Type type = typeOf(::dirfd(folder), name, entry->d_type);
      path.resize(base);
      if (base != 1) path += '/';
      path += name;
      QarvMDEntry item(::dirfd(folder), name, path, type);
      // The query runs first, so the access check is paid only for matches. An unknown
      // modification date is recorded as 0.
      if (query_.matches(item) && ownerMayRead(::dirfd(folder), name)) {
        found_.push_back({path, name, type, item.modificationDate().value_or(0)});
      }
      // Folders are descended into whether or not they matched. A link to a folder is typed
      // SymbolicLink and is never entered.
      if (type == QarvMDEntry::Type::Folder) subfolders.emplace_back(name);
    }
    for (const std::string& name : subfolders) {
      path.resize(base);
      if (base != 1) path += '/';
      path += name;
      enter(::dirfd(folder), name, path);
    }
    // Leaves the caller's buffer as it was on entry.
    path.resize(base);
    ::closedir(folder);
  }

  void enter(int parentFd, const std::string& name, std::string& path) {
    // With O_NOFOLLOW, a name that has turned into a link since readdir fails to open and is left
    // out.
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Under the owner's identity a folder they may not read is simply not theirs to search.
      if (!settings_.accessOwner)
        SystemLog::write("A folder has been left out of the smart folder's search: " + path + ": " +
                         std::strerror(errno));
      return;
    }
    struct stat status {};
    // visited_ is inserted into only after the device and exclusion tests pass, and it stops a
    // folder reached twice, through another scope or mount, from being walked again.
    const bool enterIt = ::fstat(fd, &status) == 0 && !skippedDevices_.count(status.st_dev) &&
                         !(excluded_ && *excluded_ == Identity(status.st_dev, status.st_ino)) &&
                         visited_.insert(Identity(status.st_dev, status.st_ino)).second;
    if (!enterIt) {
      ::close(fd);
      return;
    }
    walkFolder(fd, path);
  }

  static QarvMDEntry::Type typeOf(int folderFd, const char* name, unsigned char type) {
    // Some file systems leave d_type unknown. The type then comes from fstatat without following
    // links, and anything that is not a folder, file or link falls through to Other, as does a
    // failed fstatat.
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return QarvMDEntry::Type::Other;
      type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : S_ISLNK(status.st_mode) ? DT_LNK : DT_FIFO;
    }
    switch (type) {
      case DT_DIR: return QarvMDEntry::Type::Folder;
      case DT_REG: return QarvMDEntry::Type::File;
      case DT_LNK: return QarvMDEntry::Type::SymbolicLink;
      default: return QarvMDEntry::Type::Other;
    }
  }

  // Checked with the thread's file-system identity, which is the owner's when there is one.
  bool ownerMayRead(int folderFd, const char* name) const {
    if (!settings_.accessOwner) return true;
    // AT_SYMLINK_NOFOLLOW checks a link result itself, not what it points to.
    return ::faccessat(folderFd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  }

  const QarvMDQuery& query_;
  const QarvMDWalkSettings& settings_;
  std::set<dev_t> skippedDevices_;
  std::optional<Identity> excluded_;
  std::set<Identity> visited_;
  std::vector<QarvMDScopeWalker::Found> found_;
};

// Gives the calling thread (only) the account's file-system identity; the kernel keeps these per
// thread, which the C library's wrappers for setgroups would not (they change every thread).
void takeFileSystemIdentity(const UserAccount& owner) {
  // Groups are set first, then the group, then the user.
  std::vector<gid_t> groups = owner.groups;
  if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0)
    throw queryFailed(std::string("cannot take the script owner's groups: ") + std::strerror(errno), owner.home);
  ::setfsgid(owner.gid);
  ::setfsuid(owner.uid);
  // setfsuid and setfsgid report no failure. Passing -1 changes nothing and returns the current
  // value, so this confirms that both changes took effect.
  if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != owner.uid ||
      static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) != owner.gid)
    throw queryFailed("cannot take the script owner's file-system identity", owner.home);
}

}  // namespace

std::vector<QarvMDScopeWalker::Found> QarvMDScopeWalker::collect(const QarvMDQuery& query,
                                                                  const QarvMDWalkSettings& settings) {
  // Without an owner, the walk runs on the caller's thread with the engine's own identity.
  if (!settings.accessOwner) return Walk(query, settings).run();
  std::vector<Found> found;
  std::exception_ptr failure;
  // The identity change applies only to this thread and ends with it. Exceptions cannot cross
  // threads, so they are captured here.
  std::thread walker([&] {
    try {
      takeFileSystemIdentity(*settings.accessOwner);
      found = Walk(query, settings).run();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // found and failure are read only after join, once the walker has finished writing them.
  walker.join();
  if (failure) std::rethrow_exception(failure);
  return found;
}
