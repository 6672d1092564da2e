/*
 * Deletes a folder tree through descriptors: removeFolder opens the named folder beneath a parent
 * without following a link, empties it, then removes it. emptyFolder takes ownership of `dirFd`
 * and closes it on every path; it tries to unlink each entry, and when that fails with EISDIR or
 * EPERM it treats the entry as a folder, opens it without following links, empties it recursively
 * and removes it. Every failure is thrown as std::system_error naming the path as shown to the
 * user.
 */
#include "FolderRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

void FolderRemoval::emptyFolder(int dirFd, const std::string& shownPath) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    int error = errno;
    close(dirFd);
    throwErrno(error, "cannot list " + shownPath);
  }
  for (;;) {
    // Cleared so that a null from readdir can be told apart: the end of the listing leaves errno
    // at 0, while a failed read sets it.
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string shown = shownPath + "/" + entry->d_name;
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) continue;
    // EISDIR or EPERM is taken to mean the entry is a folder; any other failure ends the removal.
    if (errno != EISDIR && errno != EPERM) {
      int error = errno;
      closedir(dir);
      throwErrno(error, "cannot remove " + shown);
    }
    // A folder: opened without following links, emptied, then removed.
    int child = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) {
      try {
        // The recursive call owns `child` and closes it, even when it throws.
        emptyFolder(child, shown);
      } catch (...) {
        closedir(dir);
        throw;
      }
    }
    // When openat failed, the unlinkat is skipped, so the error reported is the one from openat.
    if (child < 0 || unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0) {
      int error = errno;
      closedir(dir);
      throwErrno(error, "cannot remove " + shown);
    }
  }
  int error = errno;
  closedir(dir);
  if (error != 0) throwErrno(error, "cannot list " + shownPath);
}

void FolderRemoval::removeFolder(int parentFd, const std::string& name, const std::string& shownPath) {
  int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // O_NOFOLLOW on a link gives ELOOP: a link is no folder of ours.
  if (fd < 0) throwErrno(errno == ELOOP ? ENOTDIR : errno, "cannot open " + shownPath);
  emptyFolder(fd, shownPath);
  if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) throwErrno(errno, "cannot remove " + shownPath);
}
