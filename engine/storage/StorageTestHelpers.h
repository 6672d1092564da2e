#pragma once
// Helpers for the storage tests only (functions in storage_test, classes prefixed StorageTest): making fixture items with exact metadata, small tmpfs
// mounts, running a piece of a test as an unprivileged user, and a progress that stops a copy.
// Threads: the test's. Failures of the helpers themselves throw std::runtime_error.

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QarvCopyProgress.h"
#include "QarvLocalFSObjectInfo.h"

namespace storage_test {

inline void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

inline bool isRoot() { return ::geteuid() == 0; }

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  check(fd >= 0, "open " + path);
  check(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()), "write " + path);
  ::close(fd);
}

inline std::string readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "open " + path);
  std::string content;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return content;
}

inline void setTimes(const std::string& path, timespec access, timespec modification) {
  const timespec times[2] = {access, modification};
  check(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat " + path);
}

inline void setXattr(const std::string& path, const std::string& name, const std::string& value) {
  check(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0, "setxattr " + path);
}

inline unsigned inodeFlags(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  check(fd >= 0, "open " + path);
  int flags = 0;
  check(::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0, "FS_IOC_GETFLAGS " + path);
  ::close(fd);
  return static_cast<unsigned>(flags);
}

inline void setInodeFlags(const std::string& path, unsigned flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  check(fd >= 0, "open " + path);
  int value = static_cast<int>(flags);
  check(::ioctl(fd, FS_IOC_SETFLAGS, &value) == 0, "FS_IOC_SETFLAGS " + path);
  ::close(fd);
}

// Clears immutable and append-only flags below `root`, so the test folder can be removed.
inline void unlockTree(const std::string& root) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) && !it->is_directory(ec)) continue;
    if (it->is_symlink(ec)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
      flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
}

// Names in `folder` that begin with the temporary prefix of copies.
inline std::vector<std::string> temporaryLeftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".stvtmp-", 0) == 0) found.push_back(entry.path().filename());
  return found;
}

// Runs `work` in a child process once `become` has changed its identity (answering whether it
// could) and answers what `work` returned.
inline std::string runInChild(const std::function<bool()>& become, const std::function<std::string()>& work) {
  int pipeFds[2];
  check(::pipe2(pipeFds, O_CLOEXEC) == 0, "pipe");
  const pid_t child = ::fork();
  check(child >= 0, "fork");
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string answer;
    if (!become())
      answer = "cannot drop privileges";
    else
      answer = work();
    [[maybe_unused]] ssize_t written = ::write(pipeFds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

// Runs `work` in a child process that has become the unprivileged user "nobody" and answers
// what it returned. Root only.
inline std::string runAsNobody(const std::function<std::string()>& work) {
  return runInChild(
      [] {
        return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
               ::setresuid(65534, 65534, 65534) == 0;
      },
      work);
}

// Runs `work` in a child process that is still root but may no longer give items away (without
// CAP_CHOWN), as on a destination that keeps no owners. Root only.
inline std::string runAsRootWithoutChown(const std::function<std::string()>& work) {
  return runInChild(
      [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return false;
        data[0].effective &= ~(1u << CAP_CHOWN);
        return ::syscall(SYS_capset, &header, data) == 0;
      },
      work);
}

// The child `name` of a listed folder, or an empty handle.
inline QarvFSObjectRef childNamed(QarvFSObjectInfo* folder, const std::string& name) {
  std::vector<QarvFSObjectRef> list;
  folder->getDirectoryContent(list, true, nullptr);
  for (QarvFSObjectRef& item : list)
    if (item->getName() == name) return item;
  return {};
}

}  // namespace storage_test

// A tmpfs of `bytes` mounted on `path` (made if missing) while the object lives. Root only.
class StorageTestTmpfs {
 public:
  StorageTestTmpfs(const std::string& path, std::size_t bytes) : path_(path) {
    std::filesystem::create_directories(path);
    const std::string options = "size=" + std::to_string(bytes);
    storage_test::check(::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0, "mount " + path);
  }
  ~StorageTestTmpfs() { ::umount2(path_.c_str(), MNT_DETACH); }
  StorageTestTmpfs(const StorageTestTmpfs&) = delete;
  StorageTestTmpfs& operator=(const StorageTestTmpfs&) = delete;

 private:
  std::string path_;
};

// Counts copied bytes and asks for a stop once `stopAfter` bytes have been copied.
class StorageTestStoppingProgress : public QarvCopyProgress {
 public:
  explicit StorageTestStoppingProgress(std::uint64_t stopAfter) : stopAfter_(stopAfter) {}
  void increaseSizeCopiedBy(std::uint64_t bytes) override { copied += bytes; }
  void pauseIfNeeded() override {}
  bool isStopRequested() const override { return copied >= stopAfter_; }
  std::uint64_t copied = 0;

 private:
  std::uint64_t stopAfter_;
};

