/*
 * Makes a uniquely named run folder with mkdtemp, can hand it to another user, and deletes it with
 * its contents on remove() or on destruction. An empty path_ marks the folder as gone, so a later
 * remove() and the destructor do nothing.
 */
#include "RunTempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "FolderRemoval.h"

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

RunTempFolder::RunTempFolder(const Paths& paths) {
  // mkdtemp replaces the trailing six X's in place, so the string must be writable and must end
  // with them.
  std::string pattern = paths.tempFolder() + "/stovane-run-XXXXXX";
  if (!mkdtemp(pattern.data())) throwErrno(errno, "cannot create a run folder in " + paths.tempFolder());
  path_ = pattern;
}

RunTempFolder::RunTempFolder(const Paths& paths, uid_t owner, gid_t group) : RunTempFolder(paths) {
  if (owner == geteuid() && group == getegid()) return;
  // The delegating constructor has already completed, so a throw here still runs the destructor.
  // Removing the folder and clearing path_ first leaves the destructor nothing to do.
  if (chown(path_.c_str(), owner, group) != 0) {
    int error = errno;
    std::string made = path_;
    rmdir(made.c_str());
    path_.clear();
    throwErrno(error, "cannot give run folder " + made + " to uid " + std::to_string(owner));
  }
}

RunTempFolder::~RunTempFolder() {
  try {
    remove();
  } catch (const std::exception&) {
    // Left behind; the temp folder's own clean-up takes it later.
  }
}

void RunTempFolder::remove() {
  if (path_.empty()) return;
  int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A folder that is already missing counts as removed.
    if (errno == ENOENT) {
      path_.clear();
      return;
    }
    throwErrno(errno, "cannot open run folder " + path_);
  }
  FolderRemoval::emptyFolder(fd, path_);
  if (rmdir(path_.c_str()) != 0 && errno != ENOENT) throwErrno(errno, "cannot remove run folder " + path_);
  path_.clear();
}
