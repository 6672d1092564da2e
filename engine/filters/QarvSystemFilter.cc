#include "QarvSystemFilter.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "QarvDefaultFilterLists.h"
#include "QarvLocalFSObjectInfo.h"

namespace {

// A relative path that stays below the root it is joined to.
bool isPlainRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Whether this process reads every item whatever its mode and access lists: its effective
// capabilities bypass the read checks. Asked once per process: privileges are dropped for good
// before any item is met, and a forked child (which may drop them) asks again.
enum class ReadsEverything : int { unknown, yes, no };
std::atomic<ReadsEverything> readsEverything{ReadsEverything::unknown};

bool processReadsEverything() {
  ReadsEverything known = readsEverything.load(std::memory_order_relaxed);
  if (known == ReadsEverything::unknown) {
    static const bool resetInChildren =
        ::pthread_atfork(nullptr, nullptr, [] { readsEverything.store(ReadsEverything::unknown); }) == 0;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    const bool bypasses = resetInChildren && ::syscall(SYS_capget, &header, data) == 0 &&
                          (data[0].effective & (1u << CAP_DAC_READ_SEARCH)) != 0;
    known = bypasses ? ReadsEverything::yes : ReadsEverything::no;
    readsEverything.store(known, std::memory_order_relaxed);
  }
  return known == ReadsEverything::yes;
}

}  // namespace

QarvSystemFilter::QarvSystemFilter(bool bootableBackup) : isBootableBackup(bootableBackup) {
  QarvDefaultFilterLists::appendFromFile(excludedNames, "EqualsDefaultFilter");
  QarvDefaultFilterLists::appendFromFile(excludedPaths, "EqualsPathDefaultFilter");
  excludedNameSet.insert(excludedNames.begin(), excludedNames.end());
  for (const std::string& own : QarvDefaultFilterLists::ownNames())
    if (excludedNameSet.insert(own).second) excludedNames.push_back(own);
}

bool QarvSystemFilter::exceptionMatchedBy(QarvFSObjectInfo* item) {
  if (cannotBeCopied(item)) return true;
  const std::string& name = item->getName();
  if (excludedNameSet.contains(name)) return true;
  if (excludeAppleDouble && name.starts_with("._")) return true;
  if (isBootableBackup && item->exists()) {
    if (takeRootExclusion(item)) return true;
    if (!item->isDirectory() && isTopLevelHomeOrNet(item)) return true;
  }
  return false;
}

bool QarvSystemFilter::cannotBeCopied(QarvFSObjectInfo* item) const {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(item);
  if (!local) return !item->canBeCopied();
  // Readability is checked apart (checkReadable): only a file system or a bind mount seen inside the tree is
  // left out.
  return local->isMountedInsideItsFolder();
}

void QarvSystemFilter::checkReadable(QarvFSObjectInfo* item) const {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(item);
  // Reading a symbolic link needs no permission on the link itself.
  if (!local || !local->exists() || local->isSymbolicLink()) return;
  // A privileged run would pass every probe: the path walk of one per item is spared.
  if (processReadsEverything()) return;
  const std::optional<std::string> path = local->getFileSystemRepresentation();
  if (!path || ::faccessat(AT_FDCWD, path->c_str(), R_OK, AT_EACCESS) == 0) return;
  const int err = errno;
  // Only a refusal is the item's fault; other failures (a path too long for one call) show in the copy.
  if (err == EACCES || err == EPERM)
    throw QarvFSObjectPosixError(QarvErrorFileNotCopied, err, item);
}

bool QarvSystemFilter::takeRootExclusion(QarvFSObjectInfo* item) {
  for (auto it = rootExclusions.begin(); it != rootExclusions.end(); ++it) {
    if ((*it)->isEqualTo(item)) {
      rootExclusions.erase(it);
      return true;
    }
  }
  return false;
}

bool QarvSystemFilter::isTopLevelHomeOrNet(QarvFSObjectInfo* item) {
  const std::string& name = item->getName();
  QarvFSObjectInfo* parent = item->getParent();
  return (name == "home" || name == "net") && parent && !parent->getParent();
}

void QarvSystemFilter::registerRootDirectory(QarvFSObjectInfo* root) {
  if (!isBootableBackup || excludedPaths.empty() || !root || !root->exists()) return;
  if (root->getTypeID() != QarvFSTypeLocal) return;
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(root);
  if (!local || !local->isVolumeRoot()) return;
  const std::optional<std::string> rootPath = local->getFileSystemRepresentation();
  if (!rootPath) return;
  const std::string base = *rootPath == "/" ? "" : *rootPath;
  for (const std::string& relative : excludedPaths) {
    if (!isPlainRelativePath(relative)) continue;
    const std::string path = base + "/" + relative;
    // A symbolic link at a listed path is copied as a link; resolving it could name an item elsewhere.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
    QarvLocalFSObjectInfo::Ref excluded = QarvLocalFSObjectInfo::createWithPathEvenIfMissing(path);
    if (excluded->exists()) rootExclusions.emplace_back(std::move(excluded));
  }
}
