/*
 * Walks the restored folder depth first through directory descriptors, folding each AppleDouble
 * companion into the attributes of its paired item and then deleting it. internalRun() opens the
 * root and calls fixFolder(). fixFolder() lists the names once, folds that folder's companions,
 * puts back the folder's dates if anything was removed, then descends into its subfolders. Each
 * error goes through remember(), which keeps only the first, so the whole walk finishes before
 * internalRun() rethrows that error.
 */
#include "QarvFixupResourceForksAction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "QarvAppleDouble.h"
#include "QarvErrorConstants.h"
#include "QarvFd.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvLocalItemHandle.h"
#include "Url.h"

namespace {

// The names in a folder, read before anything in it changes.
int listNames(int dirfd, std::vector<std::string>& names) {
  // Works on a duplicate because closedir() closes the descriptor it was given, while the caller
  // still owns dirfd.
  const int copy = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    const int err = errno;
    ::close(copy);
    return err;
  }
  // errno is cleared before each readdir(): a null entry with errno still zero is the end, and a
  // non-zero errno is a read error that is returned.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  return err;
}

}  // namespace

void QarvFixupResourceForksAction::internalRun() {
  auto* folder = dynamic_cast<QarvLocalFSObjectInfo*>(getInfoRight());
  const std::optional<std::string> path = folder ? folder->getFileSystemRepresentation() : std::nullopt;
  if (!path) throw QarvCopyObjectException(QarvErrorOperationFailed);
  // Cleared so that a run reports only its own failures.
  firstFailure_.reset();
  QarvFd root(::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root)
    throw QarvCopyObjectException::posix(QarvErrorResourceForksNotFixed, errno, Url::fromPath(*path).toString());
  fixFolder(root.get(), *path);
  if (firstFailure_) throw *firstFailure_;
}

void QarvFixupResourceForksAction::remember(int err, const std::string& path) {
  if (err != 0 && !firstFailure_)
    firstFailure_ = QarvCopyObjectException::posix(QarvErrorResourceForksNotFixed, err, Url::fromPath(path).toString());
}

void QarvFixupResourceForksAction::fixFolder(int dirfd, const std::string& path) {
  std::vector<std::string> names;
  // A folder that cannot be listed is remembered, and its subfolders are not walked.
  if (const int err = listNames(dirfd, names); err != 0) return remember(err, path);
  struct stat folderBefore {};
  // The dates are taken before any companion is removed; for example, a folder restored with
  // modification time T still has T after its companions are unlinked.
  const bool haveDates = ::fstat(dirfd, &folderBefore) == 0;
  bool changed = false;
  for (const std::string& name : names) {
    pauseIfNeeded();
    // A stop ends the walk of this folder at once; any failure already kept is still thrown by
    // internalRun().
    if (isStopRequested()) return;
    if (!name.starts_with(QarvAppleDouble::kPrefix)) continue;
    bool removed = false;
    remember(fixCompanion(dirfd, name, removed), path + "/" + name);
    changed = changed || removed;
  }
  if (changed && haveDates) {
    const timespec dates[2] = {folderBefore.st_atim, folderBefore.st_mtim};
    ::futimens(dirfd, dates);
  }
  // Subfolders are checked without following links and opened with O_NOFOLLOW, so a link to a
  // folder is never entered.
  for (const std::string& name : names) {
    if (isStopRequested()) return;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    QarvFd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      remember(errno, path + "/" + name);
      continue;
    }
    fixFolder(sub.get(), path + "/" + name);
  }
}

int QarvFixupResourceForksAction::fixCompanion(int dirfd, const std::string& companion, bool& removed) {
  // For example, "._photo.jpg" pairs with "photo.jpg"; the bare prefix, "._." and "._.." pair with
  // nothing and are skipped.
  const std::string target = companion.substr(std::string_view(QarvAppleDouble::kPrefix).size());
  if (target.empty() || target == "." || target == "..") return 0;
  // Only a regular file beside a file or folder of the paired name is a companion; a link on
  // either side is left alone.
  struct stat st {};
  if (::fstatat(dirfd, companion.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (::fstatat(dirfd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return 0;

  // O_NONBLOCK keeps the open from hanging if the name became a FIFO after the check, and the
  // fstat on the open file checks again that it is a regular file.
  QarvFd file(::openat(dirfd, companion.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return errno;
  if (::fstat(file.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  // The limit is checked before the read and again while reading, since the file may grow in
  // between; a larger file gives EFBIG and stays in place.
  if (static_cast<std::uint64_t>(st.st_size) > kLargestCompanion) return EFBIG;
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) return errno;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kLargestCompanion) return EFBIG;
  }
  std::string whyNot;
  const std::optional<QarvAppleDouble::Content> content = QarvAppleDouble::decode(bytes, whyNot);
  // A companion that does not decode is reported as EINVAL and stays where it is.
  if (!content) return EINVAL;

  QarvLocalItemHandle item;
  if (const int err = QarvLocalItemHandle::open(dirfd, target, item); err != 0) return err;
  // A target that the handle reports as a symbolic link is left alone, and the call counts as
  // nothing to fold.
  if (item.isSymbolicLink()) return 0;
  // Finder information is written only when isNeeded() asks for it, and an empty resource fork
  // writes no attribute.
  if (content->finderInfo && QarvAppleDouble::isNeeded(*content->finderInfo, {}))
    if (const int err = item.setXattr(QarvFinderInfo::kXattrName, content->finderInfo->toXattr()); err != 0) return err;
  if (content->resourceFork && !content->resourceFork->empty())
    if (const int err = item.setXattr(QarvResourceForkXattrName,
                                      std::vector<char>(content->resourceFork->begin(), content->resourceFork->end()));
        err != 0)
      return err;
  // The companion is unlinked only after every needed attribute has been set, so a failure above
  // leaves it in place.
  if (::unlinkat(dirfd, companion.c_str(), 0) != 0) return errno;
  removed = true;
  return 0;
}
