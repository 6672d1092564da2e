#include "QarvLocalFSObjectInfo.h"

#include "QarvFSFTPObjectInfo.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "QarvLocalAliasResolver.h"
#include "QarvLocalDataCopier.h"
#include "QarvLocalDirectoryReader.h"
#include "QarvLocalFolderAccess.h"
#include "QarvLocalFolderCache.h"
#include "QarvLocalFolderOpener.h"
#include "QarvLocalItemHandle.h"
#include "QarvLocalMetadataCopier.h"
#include "QarvLocalMetadataSnapshot.h"
#include "QarvLocalTemporaryItem.h"
#include "QarvTemporaryName.h"
#include "QarvLocalVolumeProbe.h"
#include "QarvStorageSettings.h"

namespace {

constexpr const char* kResourceForkXattr = QarvResourceForkXattrName;
// Folder entries that keep a folder busy but may go with it.
constexpr const char* kRemovableLeftovers[] = {".QvSyncDB", ".ZelkScriptUsed.qrvscript"};

// Where a side stores coarse times, content dates closer than this are the same date.
constexpr double kSameDate = 2.0;
// A side's date closer than this to the recorded one has not changed since the last run.
constexpr double kSameAsRecord = 1.0;

// The path made absolute and plain: no ".", "..", repeated or trailing "/".
std::string absolutePath(const std::string& path) {
  std::error_code ignored;  // without a current folder the path stays as given
  std::string normal = std::filesystem::absolute(path, ignored).lexically_normal().string();
  if (normal.empty()) normal = path;
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

int readLinkAt(int dirfd, const std::string& name, std::uint64_t sizeHint, std::string& target) {
  std::size_t capacity = std::max<std::size_t>(static_cast<std::size_t>(sizeHint) + 1, 256);
  for (;;) {
    target.resize(capacity);
    const ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), capacity);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < capacity) {
      target.resize(static_cast<std::size_t>(n));
      return 0;
    }
    capacity *= 2;  // the link grew since it was read
  }
}

bool isAccessRefusal(int err) { return err == EACCES || err == EPERM; }

// An item bears the name a new item was to take: it is left as it is, and the copy fails naming it.
[[noreturn]] void throwNameTaken(QarvLocalFSObjectInfo* folder, const std::string& name) {
  const QarvFSObjectRef present = QarvFSObjectRef::adopt(new QarvLocalFSObjectInfo(folder, name));
  throw QarvFSObjectPosixError(QarvErrorFileNotCopied, EEXIST, present.get());
}

}  // namespace

// --- construction and identity ---------------------------------------------------------------

QarvLocalFSObjectInfo::QarvLocalFSObjectInfo(std::string absolute)
    : QarvFSObjectInfo(absolute == "/" ? "/" : absolute.substr(absolute.find_last_of('/') + 1), nullptr, 0),
      boundPath(std::move(absolute)) {}

QarvLocalFSObjectInfo::QarvLocalFSObjectInfo(QarvLocalFSObjectInfo* parentFolder, std::string itemName,
                                             const QarvLocalItemInfo& itemInfo)
    : QarvFSObjectInfo(std::move(itemName), parentFolder, QarvFSObjectExists), info(itemInfo) {
  addHardLinkInfo();
}

QarvLocalFSObjectInfo::QarvLocalFSObjectInfo(QarvLocalFSObjectInfo* parentFolder, std::string itemName)
    : QarvFSObjectInfo(std::move(itemName), parentFolder, 0) {}

QarvLocalFSObjectInfo::~QarvLocalFSObjectInfo() { QarvFSObjectInfoRelease(enclosingPackage); }

QarvLocalFSObjectInfo::Ref QarvLocalFSObjectInfo::createWithPath(const std::string& path) {
  Ref object = createWithPathEvenIfMissing(path);
  if (!object->exists()) {
    QarvLocalItemInfo unused;
    const int err = QarvLocalItemInfo::read(AT_FDCWD, object->boundPath, unused);
    throw QarvCopyObjectException::posix(QarvErrorItemNotLocated, err ? err : ENOENT,
                                         Url::fromPath(object->boundPath).toString());
  }
  return object;
}

QarvLocalFSObjectInfo::Ref QarvLocalFSObjectInfo::createWithPathEvenIfMissing(const std::string& path) {
  const std::string absolute = absolutePath(path);
  Ref object = Ref::adopt(new QarvLocalFSObjectInfo(realPath(absolute).value_or(absolute)));
  object->refreshInfo();
  return object;
}

QarvFSObjectRef QarvLocalFSObjectInfo::copyVirtualSubItemWithName(const std::string& childName) {
  return QarvFSObjectRef::adopt(new QarvLocalFSObjectInfo(this, childName));
}

bool QarvLocalFSObjectInfo::canBeRemadeFromName() const {
  return exists() && !isRoot() && anchor.empty() && localParent() && !info.isDirectory() &&
         getHardLinkFlag() == QarvHardLinkFlagNone && !enclosingPackage && !finderInfoChanged;
}

QarvLocalFSObjectInfo* QarvLocalFSObjectInfo::localParent() const {
  return dynamic_cast<QarvLocalFSObjectInfo*>(getParent());
}

QarvLocalFSObjectInfo::Ref QarvLocalFSObjectInfo::copyContainingFolder() const {
  if (!isRoot()) return Ref::retain(localParent());
  if (boundPath == "/") return {};
  const std::size_t slash = boundPath.find_last_of('/');
  return createWithPathEvenIfMissing(slash == 0 ? "/" : boundPath.substr(0, slash));
}

std::optional<std::string> QarvLocalFSObjectInfo::path() const {
  if (isRoot()) return boundPath;
  QarvLocalFSObjectInfo* folder = localParent();
  if (!folder) return std::nullopt;
  auto folderPath = folder->path();
  if (!folderPath) return std::nullopt;
  return (*folderPath == "/" ? "" : *folderPath) + "/" + getName();
}

std::optional<std::string> QarvLocalFSObjectInfo::callablePath(Location& hold) const {
  auto full = path();
  if (full && full->size() < PATH_MAX) return full;
  if (locate(hold) != 0) return std::nullopt;
  return "/proc/self/fd/" + std::to_string(hold.folder.get()) + "/" + hold.leaf;
}

std::optional<std::string> QarvLocalFSObjectInfo::getFileSystemRepresentation() {
  if (!exists()) refreshInfo();
  if (!exists()) return std::nullopt;
  return path();
}

int QarvLocalFSObjectInfo::openAsFolder(QarvFd& out, QarvLocalFolderCache::Use use) const {
  if (QarvLocalFolderCache::find(cacheSerial, out, use)) return 0;
  const int err = openAsFolderFromRoot(out);
  if (err == 0) QarvLocalFolderCache::keep(cacheSerial, out);
  return err;
}

int QarvLocalFSObjectInfo::openAsFolderFromRoot(QarvFd& out) const {
  std::vector<const std::string*> names;
  const QarvLocalFSObjectInfo* object = this;
  while (!object->isRoot()) {
    names.push_back(&object->getName());
    object = object->localParent();
    if (!object) return ENOENT;
  }
  std::reverse(names.begin(), names.end());
  if (object->anchor.empty()) return QarvLocalFolderOpener::open(object->boundPath, names, out);
  const std::vector<std::string> below = object->namesBelowAnchor();
  std::vector<const std::string*> all;
  for (const std::string& part : below) all.push_back(&part);
  all.insert(all.end(), names.begin(), names.end());
  return QarvLocalFolderOpener::open(object->anchor, all, out);
}

std::vector<std::string> QarvLocalFSObjectInfo::namesBelowAnchor() const {
  std::vector<std::string> names;
  const std::size_t start = anchor == "/" ? 0 : anchor.size();
  for (std::size_t at = start; at < boundPath.size();) {
    const std::size_t end = std::min(boundPath.find('/', at), boundPath.size());
    if (end > at) names.push_back(boundPath.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

void QarvLocalFSObjectInfo::placeBeneathRoot(std::string& root, std::string& below) const {
  std::vector<const std::string*> names;
  const QarvLocalFSObjectInfo* object = this;
  while (!object->isRoot() && object->localParent()) {
    names.push_back(&object->getName());
    object = object->localParent();
  }
  below.clear();
  if (object->anchor.empty()) {
    root = object->boundPath;
  } else {
    root = object->anchor;
    for (const std::string& part : object->namesBelowAnchor()) below += (below.empty() ? "" : "/") + part;
  }
  for (auto part = names.rbegin(); part != names.rend(); ++part) below += (below.empty() ? "" : "/") + **part;
}

int QarvLocalFSObjectInfo::locate(Location& out) const {
  if (isRoot() && !anchor.empty()) {
    std::vector<std::string> names = namesBelowAnchor();
    if (names.empty()) {
      out.leaf = ".";
      return QarvLocalFolderOpener::open(anchor, {}, out.folder);
    }
    out.leaf = names.back();
    names.pop_back();
    std::vector<const std::string*> folder;
    for (const std::string& part : names) folder.push_back(&part);
    return QarvLocalFolderOpener::open(anchor, folder, out.folder);
  }
  if (isRoot()) {
    const std::size_t slash = boundPath.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : boundPath.substr(0, slash);
    out.leaf = boundPath == "/" ? "." : boundPath.substr(slash + 1);
    return QarvLocalFolderOpener::open(folder, {}, out.folder);
  }
  QarvLocalFSObjectInfo* folder = localParent();
  if (!folder) return ENOENT;
  if (!QarvLocalFolderOpener::isPlainName(getName())) return EINVAL;
  out.leaf = getName();
  return folder->openAsFolder(out.folder);
}

int QarvLocalFSObjectInfo::openHandle(QarvLocalItemHandle& out, Location& where) const {
  if (int err = locate(where)) return err;
  return QarvLocalItemHandle::open(where.folder.get(), where.leaf, out);
}

void QarvLocalFSObjectInfo::setInfo(const QarvLocalItemInfo& fresh, bool registerHardLink) {
  info = fresh;
  flags |= QarvFSObjectExists;
  cachedRsrcForkSize.reset();
  cachedOwnXattrs.reset();
  if (!finderInfoChanged) cachedFinderInfo.reset();
  if (registerHardLink) addHardLinkInfo();
}

void QarvLocalFSObjectInfo::refreshInfo() { refreshInfo(true); }

void QarvLocalFSObjectInfo::refreshInfo(bool registerHardLink) {
  // A read only: the path is enough, and its last name is not followed.
  Location hold;
  auto where = callablePath(hold);
  if (!where) return;
  QarvLocalItemInfo fresh;
  if (QarvLocalItemInfo::read(AT_FDCWD, *where, fresh) == 0) setInfo(fresh, registerHardLink);
}

void QarvLocalFSObjectInfo::rebind(QarvLocalFSObjectInfo* newParent, std::string newName) {
  // The folder kept open for this object is no longer the one it names.
  cacheSerial = QarvLocalFolderCache::newSerial();
  setParent(newParent);
  setName(std::move(newName));
  boundPath.clear();
  anchor.clear();
  enclosingPackageKnown = false;
  QarvFSObjectInfoRelease(std::exchange(enclosingPackage, nullptr));
  refreshInfo();
}

std::optional<Url> QarvLocalFSObjectInfo::copyURL() {
  auto where = getFileSystemRepresentation();
  if (!where) return std::nullopt;
  return Url::fromPath(*where);
}

bool QarvLocalFSObjectInfo::isEqualTo(QarvFSObjectInfo* other) {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(other);
  if (!local) return false;
  if (local == this) return true;
  if (exists() && local->exists()) return info.device == local->info.device && info.node == local->info.node;
  return path() && path() == local->path();
}

// --- attributes --------------------------------------------------------------------------------

bool QarvLocalFSObjectInfo::isHardLink() const { return exists() && !info.isDirectory() && info.linkCount > 1; }

std::optional<PlistDate> QarvLocalFSObjectInfo::copyCreationDate() {
  if (!exists() || !info.hasBirthTime) return std::nullopt;
  return PlistDate{QarvAbsoluteTime(info.birthTime)};
}

std::optional<PlistDate> QarvLocalFSObjectInfo::copyModificationDate() {
  if (!exists()) return std::nullopt;
  return PlistDate{QarvAbsoluteTime(info.modificationTime)};
}

std::uint64_t QarvLocalFSObjectInfo::size() { return isDirectory() ? 0 : dataForkSize() + rsrcForkSize(); }

std::uint64_t QarvLocalFSObjectInfo::dataForkSize() { return isDirectory() ? 0 : info.size; }

std::uint64_t QarvLocalFSObjectInfo::rsrcForkSize() {
  // Only regular files carry a resource fork (user attributes exist on files and folders only).
  if (!exists() || !info.isRegular()) return 0;
  if (!cachedRsrcForkSize) {
    Location hold;
    auto where = callablePath(hold);
    const ssize_t n =
        where && ownXattrs(*where).rsrcFork ? ::lgetxattr(where->c_str(), kResourceForkXattr, nullptr, 0) : -1;
    cachedRsrcForkSize = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  }
  return *cachedRsrcForkSize;
}

QarvDBInfo::Side QarvLocalFSObjectInfo::catalogInfo() {
  QarvDBInfo::Side side;
  if (info.hasBirthTime) side.creation = info.birthTime;
  side.content = info.modificationTime;
  side.attributes = info.changeTime;
  side.access = info.accessTime;
  side.owner = info.owner;
  side.group = info.group;
  side.mode = static_cast<std::uint16_t>(info.mode);
  side.finderInfo = finderInfo().bytes;
  side.dataLogicalSize = info.size;
  side.dataPhysicalSize = info.allocated;
  // The resource fork is an extended attribute: it has a length, and no allocation of its own.
  side.rsrcLogicalSize = side.rsrcPhysicalSize = rsrcForkSize();
  side.node = static_cast<std::uint32_t>(info.node);
  return side;
}

QarvSyncDatabase QarvLocalFSObjectInfo::copySyncDB() const {
  QarvFd folder;
  if (const int err = openAsFolder(folder); err != 0)
    return {QarvSyncDatabase::State::Missing, std::string("folder cannot be opened: ") + std::strerror(err)};
  return QarvSyncDatabase::read(folder.get());
}

const QarvFinderInfo& QarvLocalFSObjectInfo::finderInfo() {
  if (!cachedFinderInfo) {
    cachedFinderInfo.emplace();
    Location hold;
    auto where = callablePath(hold);
    if (exists() && where && (info.isRegular() || info.isDirectory()) && ownXattrs(*where).finderInfo) {
      std::vector<char> value(QarvFinderInfo{}.bytes.size());
      const ssize_t n = ::lgetxattr(where->c_str(), QarvFinderInfo::kXattrName, value.data(), value.size());
      if (n > 0) {
        value.resize(static_cast<std::size_t>(n));
        cachedFinderInfo = QarvFinderInfo::fromXattr(value);
      }
    }
  }
  return *cachedFinderInfo;
}

const QarvLocalFSObjectInfo::OwnXattrs& QarvLocalFSObjectInfo::ownXattrs(const std::string& callable) {
  if (!cachedOwnXattrs) {
    cachedOwnXattrs.emplace();
    char names[512];
    const ssize_t n = ::llistxattr(callable.c_str(), names, sizeof names);
    // A longer list (ERANGE) or another failure leaves both to be read, as if present.
    if (n >= 0 || errno == ENOTSUP) {
      const std::string_view list(names, n > 0 ? static_cast<std::size_t>(n) : 0);
      auto listed = [&](std::string_view wanted) {
        for (std::size_t start = 0; start < list.size();) {
          const std::size_t end = std::min(list.find('\0', start), list.size());
          if (list.substr(start, end - start) == wanted) return true;
          start = end + 1;
        }
        return false;
      };
      *cachedOwnXattrs = OwnXattrs{listed(kResourceForkXattr), listed(QarvFinderInfo::kXattrName)};
    }
  }
  return *cachedOwnXattrs;
}

bool QarvLocalFSObjectInfo::isInvisible() {
  if (!exists()) return false;
  return QarvFSObjectInfo::isInvisible() || finderInfo().isInvisible();
}

void QarvLocalFSObjectInfo::setInvisible(bool invisible) {
  QarvFinderInfo changed = finderInfo();
  const std::uint16_t flagsNow = changed.finderFlags();
  changed.setFinderFlags(invisible ? flagsNow | QarvFinderInfo::kInvisibleFlag
                                   : flagsNow & ~QarvFinderInfo::kInvisibleFlag);
  cachedFinderInfo = changed;
  finderInfoChanged = true;
}

std::uint64_t QarvLocalFSObjectInfo::getFreeSpace() {
  struct statvfs vfs;
  Location hold;
  auto where = callablePath(hold);
  if (!where || ::statvfs(where->c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::uint64_t QarvLocalFSObjectInfo::getTotalSize() {
  struct statvfs vfs;
  Location hold;
  auto where = callablePath(hold);
  if (!where || ::statvfs(where->c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
}

std::uint64_t QarvLocalFSObjectInfo::getTotalNumberOfFiles() {
  struct statvfs vfs;
  Location hold;
  auto where = callablePath(hold);
  if (!where || ::statvfs(where->c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_files - vfs.f_ffree);
}

// Linux has no packages (folders shown as one document); a subclass or a caller may still mark
// one through the flags and setEnclosingPackage. Nothing is cached here: a folder is asked while
// other threads read its flags.
bool QarvLocalFSObjectInfo::isPackage() { return (flags & QarvFSObjectIsPackage) != 0; }

QarvFSObjectRef QarvLocalFSObjectInfo::copyEnclosingPackage() {
  if (!enclosingPackageKnown) {
    QarvFSObjectInfo* folder = getParent();
    QarvFSObjectRef package;
    if (folder && folder->isPackage())
      package = QarvFSObjectRef::retain(folder);
    else if (folder)
      package = folder->copyEnclosingPackage();
    setEnclosingPackage(package.get());
  }
  return QarvFSObjectRef::retain(enclosingPackage);
}

bool QarvLocalFSObjectInfo::hasEnclosingPackage() { return copyEnclosingPackage().get() != nullptr; }

void QarvLocalFSObjectInfo::setEnclosingPackage(QarvFSObjectInfo* package) {
  QarvFSObjectInfoRetain(package);
  QarvFSObjectInfoRelease(std::exchange(enclosingPackage, package));
  enclosingPackageKnown = true;
}

bool QarvLocalFSObjectInfo::canBeCopied() {
  const QarvStorageSettings& settings = QarvStorageSettings::shared();
  if (!settings.isRoot && exists()) {
    static const std::vector<gid_t> groups = [] {
      std::vector<gid_t> list(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
      list.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(list.size()), list.data()), 0)));
      list.push_back(::getegid());
      return list;
    }();
    const bool readable =
        (info.mode & S_IROTH) || (info.owner == settings.scriptUid && (info.mode & S_IRUSR)) ||
        ((info.mode & S_IRGRP) && std::find(groups.begin(), groups.end(), info.group) != groups.end());
    if (!readable) return false;
  }
  return !isMountedInsideItsFolder();
}

// The device number tells another file system apart; only the mount root attribute tells a bind
// mount of the same file system (or of a folder of it) from an ordinary folder.
bool QarvLocalFSObjectInfo::isMountedInsideItsFolder() const {
  QarvLocalFSObjectInfo* folder = localParent();
  if (!exists() || !folder || !folder->exists()) return false;
  return folder->info.device != info.device || info.mountRoot;
}

// Opening the file is all the check there is: Linux has no on-access scanner whose exemption
// would tell a blocked file from an unreadable one, so nothing is reported and an unreadable
// file fails in its copy.
void QarvLocalFSObjectInfo::checkWithTcx() {
  Location where;
  if (!exists() || !info.isRegular() || locate(where) != 0) return;
  QarvFd probe(::openat(where.folder.get(), where.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

QarvFSObjectRef QarvLocalFSObjectInfo::resolveAlisases() {
  static std::mutex resolvedLock;
  // Never destroyed: releasing objects during exit could outlive the reference-count lock.
  static auto& sAlreadyResolvedAliases = *new std::vector<QarvFSObjectRef>;
  if (!exists()) return QarvFSObjectRef::retain(this);
  if (!isSymbolicLink()) refreshInfo();
  if (!isSymbolicLink()) return QarvFSObjectRef::retain(this);
  // Only what lies beneath the root of the walk is resolved: in a run as root, a link planted in
  // a user's folder would otherwise copy any file of the system into the backup.
  std::string root, link, target;
  placeBeneathRoot(root, link);
  const int err = QarvLocalAliasResolver::resolve(root, link, target);
  if (err == ENOENT) return QarvFSObjectRef::retain(this);  // a dangling link stays as it is
  if (err == EXDEV) throw QarvFSObjectPosixError(QarvErrorAliasLeadsOutside, err, this);
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorAliasNotResolved, err, this);
  // Keep the name (and parent) of the link, bind to the item it leads to.
  boundPath = target.empty() ? root : (root == "/" ? "" : root) + "/" + target;
  anchor = root;
  refreshInfo();
  std::lock_guard<std::mutex> resolving(resolvedLock);
  for (QarvFSObjectRef& seen : sAlreadyResolvedAliases)
    if (seen->isEqualTo(this)) throw QarvCopyObjectException(QarvErrorAliasLoop);
  sAlreadyResolvedAliases.push_back(QarvFSObjectRef::retain(this));
  return QarvFSObjectRef::retain(this);
}

// --- listing ---------------------------------------------------------------------------------

void QarvLocalFSObjectInfo::getDirectoryContent(std::vector<QarvFSObjectRef>& list, bool reportErrors,
                                                bool* gotItems) {
  std::vector<QarvFSObjectRef> found;
  auto fail = [&](QarvErrorNumber number, int err) {
    if (reportErrors) throw QarvFSObjectPosixError(number, err, this);
  };
  QarvFd folder;
  int err = openAsFolder(folder, QarvLocalFolderCache::Use::Listing);
  if (err != 0) fail(QarvErrorListingFailed, err);
  QarvLocalDirectoryReader reader(folder.get());
  std::vector<std::string> names;
  while (folder) {
    err = reader.next(names);
    if (err != 0) {
      // Access refused while reading is what ends a run; anything else concerns this folder.
      fail(isAccessRefusal(err) ? QarvErrorCannotReadFolder : QarvErrorListingFailed, err);
      break;
    }
    if (names.empty()) break;
    for (std::string& childName : names) {
      QarvLocalItemInfo childInfo;
      err = QarvLocalItemInfo::read(folder.get(), childName, childInfo);
      if (err == ENOENT) continue;  // removed since the folder was read
      if (err != 0) {
        fail(QarvErrorListingFailed, err);
        continue;
      }
      found.push_back(QarvFSObjectRef::adopt(new QarvLocalFSObjectInfo(this, std::move(childName), childInfo)));
    }
  }
  std::sort(found.begin(), found.end(),
            [](const QarvFSObjectRef& a, const QarvFSObjectRef& b) { return CompareQarvFSObjectInfo(a.get(), b.get()); });
  if (gotItems) *gotItems = !found.empty();
  list.reserve(list.size() + found.size());
  for (QarvFSObjectRef& child : found) list.push_back(std::move(child));
}

// --- comparison ------------------------------------------------------------------------------

std::optional<std::string> QarvLocalFSObjectInfo::readLinkTarget() {
  Location hold;
  auto where = callablePath(hold);
  if (!where) return std::nullopt;
  std::string target;
  if (readLinkAt(AT_FDCWD, *where, info.size, target) != 0) return std::nullopt;
  return target;
}

bool QarvLocalFSObjectInfo::attributesAreEqualsWith(QarvLocalFSObjectInfo* other) {
  const QarvStorageSettings& settings = QarvStorageSettings::shared();
  if (!settings.disablePermissionsDetection) {
    if (info.mode != other->info.mode) return false;
    if (!settings.disableOwnershipDetection && (info.owner != other->info.owner || info.group != other->info.group))
      return false;
  }
  if (unchangedSinceCopy(other)) return true;
  if (!settings.disableFinderInfoDetection && !finderInfo().sameAs(other->finderInfo())) return false;
  return settings.disablePermissionsDetection || !metadataMovedSince(other);
}

// Every change of the extended attributes (Finder information and resource fork among them),
// access lists and inode flags moves the change time, and a copy's change time is that of its
// last write: an item whose change time is earlier than its copy's carries what the copy was
// given, and none of them is read. Equal times are looked at: a clock tick may hold both the copy
// and a change after it.
bool QarvLocalFSObjectInfo::unchangedSinceCopy(QarvLocalFSObjectInfo* copy) const {
  return QarvEarlierTime(info.changeTime, copy->info.changeTime);
}

bool QarvLocalFSObjectInfo::metadataMovedSince(QarvLocalFSObjectInfo* copy) {
  if (!(info.isRegular() || info.isDirectory()) || info.isDirectory() != copy->info.isDirectory()) return false;
  const QarvStorageSettings& settings = QarvStorageSettings::shared();
  auto snapshotOf = [&settings](QarvLocalFSObjectInfo* item, QarvLocalMetadataSnapshot& out) {
    Location hold;
    QarvLocalItemHandle handle;
    auto where = item->callablePath(hold);
    return where && QarvLocalItemHandle::open(AT_FDCWD, *where, handle) == 0 &&
           QarvLocalMetadataSnapshot::read(handle, settings, out) == 0;
  };
  QarvLocalMetadataSnapshot mineNow, theirsNow;
  // What cannot be read is taken as changed: the attribute copy then says what is wrong.
  return !snapshotOf(this, mineNow) || !snapshotOf(copy, theirsNow) || !(mineNow == theirsNow);
}

bool QarvLocalFSObjectInfo::keepsExactTimes() {
  QarvLocalFSObjectInfo* root = this;
  while (!root->isRoot()) {
    root = root->localParent();
    if (!root) return false;
  }
  signed char known = root->exactTimes.load(std::memory_order_relaxed);
  if (known == 0) {
    struct statfs fs;
    if (::statfs(root->boundPath.c_str(), &fs) != 0) return false;
    known = QarvLocalVolumeProbe::keepsExactTimes(fs.f_type) ? 1 : -1;
    root->exactTimes.store(known, std::memory_order_relaxed);
  }
  return known > 0;
}

bool QarvLocalFSObjectInfo::sameModificationDateAs(QarvLocalFSObjectInfo* other) {
  const timespec mine = info.modificationTime, theirs = other->info.modificationTime;
  if (keepsExactTimes() && other->keepsExactTimes()) return QarvSameTime(mine, theirs);
  return std::fabs(QarvAbsoluteTime(mine) - QarvAbsoluteTime(theirs)) < kSameDate;
}

QarvCompareResult QarvLocalFSObjectInfo::compareWith(QarvFSObjectInfo* other) {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(other);
  if (!local || other->getTypeID() != getTypeID()) return QarvFSObjectInfo::compareWith(other);
  if (isDirectory() != local->isDirectory()) return QarvCompareIncompatible;
  if (isSymbolicLink() || local->isSymbolicLink()) {
    auto mine = readLinkTarget(), theirs = local->readLinkTarget();
    if (!mine || !theirs || *mine != *theirs) return QarvCompareIncompatible;
    return QarvCompareEqual;
  }
  // A fifo, a device or a socket is not a regular file, whatever their dates.
  if ((info.mode & S_IFMT) != (local->info.mode & S_IFMT)) return QarvCompareIncompatible;
  if (!sameModificationDateAs(local))
    return QarvEarlierTime(info.modificationTime, local->info.modificationTime) ? QarvCompareRightNewer
                                                                               : QarvCompareLeftNewer;
  // Content before attributes: other content under the same date must be copied, not only
  // given new attributes.
  if (!isDirectory()) {
    if (dataForkSize() != local->dataForkSize()) return QarvCompareIncompatible;
    if (!QarvStorageSettings::shared().disablePermissionsDetection && !unchangedSinceCopy(local) &&
        rsrcForkSize() != local->rsrcForkSize())
      return QarvCompareIncompatible;
  }
  if (!attributesAreEqualsWith(local)) return QarvCompareAttributesChanged;
  return QarvCompareEqual;
}

QarvCompareResult QarvLocalFSObjectInfo::compareWithDatabase(QarvFSObjectInfo* other,
                                                             const QarvRecordedAttributes* record) {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(other);
  if (!local || other->getTypeID() != getTypeID()) return QarvFSObjectInfo::compareWithDatabase(other, record);
  const QarvStorageSettings& settings = QarvStorageSettings::shared();
  if (isDirectory() != local->isDirectory()) return QarvCompareIncompatible;
  if (isSymbolicLink()) {
    auto mine = readLinkTarget(), theirs = local->readLinkTarget();
    if (mine && theirs && *mine == *theirs) return QarvCompareEqual;
  }
  const double mine = QarvAbsoluteTime(info.modificationTime);
  const double theirs = QarvAbsoluteTime(local->info.modificationTime);
  if (!record) return compareWith(other) == QarvCompareEqual ? QarvCompareEqual : QarvCompareIncompatible;
  if (!record->modificationDate) return QarvCompareFailed;
  const double recorded = *record->modificationDate;

  if (sameModificationDateAs(local)) {
    const bool extendedAsRecorded = extendedAttributesAsRecorded(local, *record);
    if (!isDirectory()) {
      if (dataForkSize() != local->dataForkSize()) return QarvCompareIncompatible;
      if (!settings.disablePermissionsDetection && !extendedAsRecorded && rsrcForkSize() != local->rsrcForkSize())
        return QarvCompareIncompatible;
    }
    auto permissionsOf = [](const QarvLocalItemInfo& i) { return std::tuple(i.owner, i.group, i.mode & 0xFFFF); };
    const auto recordedPermissions = std::tuple(record->owner, record->group, record->mode & 0xFFFF);
    if (!settings.disablePermissionsDetection && settings.isRoot &&
        permissionsOf(info) != permissionsOf(local->info)) {
      if (permissionsOf(info) == recordedPermissions) return QarvCompareRightAttributesChanged;
      if (permissionsOf(local->info) == recordedPermissions) return QarvCompareLeftAttributesChanged;
      return QarvCompareAttributesChanged;
    }
    if (!settings.disableFinderInfoDetection && !extendedAsRecorded) {
      bool leftChanged = false, rightChanged = false;
      const auto& left = finderInfo().bytes;
      const auto& right = local->finderInfo().bytes;
      for (std::size_t i = 0; i < 16; ++i) {
        if (left[i] == right[i]) continue;
        if (left[i] == record->finderInfo[i])
          rightChanged = true;
        else if (right[i] == record->finderInfo[i])
          leftChanged = true;
        else
          return QarvCompareAttributesChanged;
      }
      if (leftChanged && rightChanged) return QarvCompareAttributesChanged;
      if (rightChanged) return QarvCompareRightAttributesChanged;
      if (leftChanged) return QarvCompareLeftAttributesChanged;
    }
    return QarvCompareEqual;
  }
  if (mine >= theirs) return std::fabs(theirs - recorded) < kSameAsRecord ? QarvCompareLeftNewer : QarvCompareIncompatible;
  return std::fabs(mine - recorded) < kSameAsRecord ? QarvCompareRightNewer : QarvCompareIncompatible;
}

// The record is made from both items once they agree, and every change of an extended attribute
// moves an item's change time. When both items are the recorded ones, the right one's change time
// is still the recorded one and the left one's is earlier, neither has changed its Finder
// information or resource fork since they agreed, and neither needs to be read.
bool QarvLocalFSObjectInfo::extendedAttributesAsRecorded(const QarvLocalFSObjectInfo* right,
                                                        const QarvRecordedAttributes& record) const {
  if (record.leftNode == 0 || record.rightNode == 0) return false;
  if (record.leftNode != static_cast<std::uint32_t>(info.node) ||
      record.rightNode != static_cast<std::uint32_t>(right->info.node))
    return false;
  return QarvDBInfo::stampOf(right->info.changeTime) == record.rightChangeStamp &&
         QarvDBInfo::stampOf(info.changeTime) < record.rightChangeStamp;
}

// --- locking -----------------------------------------------------------------------------------

void QarvLocalFSObjectInfo::setLocked(bool locked) {
  Location where;
  QarvLocalItemHandle item;
  unsigned current = 0;
  int err = openHandle(item, where);
  if (err == 0) err = item.getFlags(current);
  if (err == 0) {
    const unsigned wanted = locked ? current | FS_IMMUTABLE_FL : current & ~QarvLocalMetadataCopier::kLockFlags;
    if (wanted != current) err = item.setFlags(wanted);
  }
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorLockNotSet, err, this);
  refreshInfo();
}

template <class Operation>
int QarvLocalFSObjectInfo::withFolderUnlocked(Operation operation) {
  int err = operation();
  if (!isAccessRefusal(err)) return err;
  // The folder's state now, without changing the attributes this object keeps: a folder's dates
  // are written back from them once its content is complete.
  Location where;
  QarvLocalItemHandle folder;
  QarvLocalItemInfo now;
  if (openHandle(folder, where) != 0 || QarvLocalItemInfo::read(folder.fd(), "", now) != 0) return err;
  const QarvLocalFolderAccess access(folder, now);
  return access.opened() ? operation() : err;
}

// --- copying -----------------------------------------------------------------------------------

void QarvLocalFSObjectInfo::addFileFrom(QarvFSObjectInfo* source, const std::string& newName,
                                        QarvFSObjectRef* created, QarvCopyProgress* action) {
  if (auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(source)) return local->copyTo(this, newName, created, action);
  QarvFSObjectInfo::addFileFrom(source, newName, created, action);
}

void QarvLocalFSObjectInfo::copyTo(QarvFSObjectInfo* folder, const std::string& newName, QarvFSObjectRef* created,
                                   QarvCopyProgress* action) {
  auto* destination = dynamic_cast<QarvLocalFSObjectInfo*>(folder);
  if (!destination) return QarvFSObjectInfo::copyTo(folder, newName, created, action);
  copyItemTo(destination, newName, created, action,
             destination->isInsideVersionInProgress() ? Placement::InPlaceWhenFree : Placement::Replace);
}

void QarvLocalFSObjectInfo::copyAsNewItemTo(QarvFSObjectInfo* folder, const std::string& newName,
                                            QarvCopyProgress* action) {
  auto* destination = dynamic_cast<QarvLocalFSObjectInfo*>(folder);
  if (!exists()) refreshInfo();
  // A folder copy takes an existing folder as it is, so the name is looked up first.
  if (!destination || isDirectory()) return QarvFSObjectInfo::copyAsNewItemTo(folder, newName, action);
  copyItemTo(destination, newName, nullptr, action,
             destination->isInsideVersionInProgress() ? Placement::NewItemInPlace : Placement::NewItem);
}

bool QarvLocalFSObjectInfo::isInsideVersionInProgress() const {
  for (const QarvLocalFSObjectInfo* folder = this; folder; folder = folder->localParent())
    if (folder->versionInProgress) return true;
  return false;
}

void QarvLocalFSObjectInfo::copyItemTo(QarvLocalFSObjectInfo* destination, const std::string& newName,
                                       QarvFSObjectRef* created, QarvCopyProgress* action, Placement placement) {
  if (!exists()) refreshInfo();
  if (!exists()) throw QarvFSObjectPosixError(QarvErrorFileNotCopied, ENOENT, this);
  if (isDirectory()) return copyFolderTo(destination, newName, created, action);
  if (!QarvLocalFolderOpener::isPlainName(newName))
    throw QarvFSObjectPosixError(QarvErrorFileNotCopied, EINVAL, destination);

  Location source;
  QarvFd dir;
  if (int err = locate(source)) throw QarvFSObjectPosixError(QarvErrorTemporaryFileUnavailable, err, this);
  if (int err = destination->openAsFolder(dir)) throw QarvFSObjectPosixError(QarvErrorFileNotCopied, err, destination);
  // A name already taken fails the copy before any byte is counted; the rename still refuses an
  // item that appears while the copy is written.
  struct stat present;
  if (placement == Placement::NewItem && ::fstatat(dir.get(), newName.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0)
    throwNameTaken(destination, newName);

  const QarvLocalMetadataCopier copier(QarvStorageSettings::shared());
  QarvMetadataFailure failure;
  // A file written to while it is read would leave a copy of no version at all, half old and half
  // new. Its size and times are read again once its copy is complete: when they moved, it is
  // copied once more; when they move again, the copy is given up and the previous one kept.
  for (int attempt = 1;; ++attempt) {
    QarvLocalTemporaryItem temporary(dir.get());
    if (placement == Placement::InPlaceWhenFree) temporary.preferFinalName(newName);
    if (placement == Placement::NewItemInPlace) temporary.requireFinalName(newName);
    QarvLocalItemHandle sourceHandle, made;
    writeItemInto(temporary, destination, source, sourceHandle, made, action);
    failure = copier.copyAttributes(sourceHandle, info, made, finderInfoChanged ? &*cachedFinderInfo : nullptr);
    if (info.isRegular() && changedSinceRead(sourceHandle)) {
      if (attempt == 2) throw QarvFSObjectPosixError(QarvErrorFileNotCopied, EBUSY, this);
      continue;
    }
    if (temporary.inPlace())
      temporary.commit();
    else if (placement == Placement::NewItem)
      destination->commitAsNew(dir.get(), temporary, newName);
    else
      destination->commitReplacing(dir.get(), temporary, newName, action, QarvErrorFileNotCopied);
    // Immutable and append-only items refuse a rename, so their flags come after it.
    if (QarvMetadataFailure flagFailure = copier.copyFlags(sourceHandle, made); !failure) failure = flagFailure;
    break;
  }

  // Read only for a caller that takes the copy: an error names it by its path alone.
  QarvFSObjectRef copy = QarvFSObjectRef::adopt(new QarvLocalFSObjectInfo(destination, newName));
  if (created) copy->refreshInfo();
  if (failure)
    throw QarvFSObjectPosixError(QarvErrorAttributesNotCopied, failure.err, failure.onSource ? this : copy.get());
  if (created) *created = std::move(copy);
}

void QarvLocalFSObjectInfo::copyFolderTo(QarvLocalFSObjectInfo* folder, const std::string& newName,
                                         QarvFSObjectRef* created, QarvCopyProgress* action) {
  QarvFSObjectRef copy;
  folder->createSubFolder(newName, &copy, action);
  copyAttributesTo(copy.get(), action);
  if (created) *created = std::move(copy);
}

// Makes the temporary item: the file with its content, the symbolic link or the special file.
// `sourceHandle` and `made` receive both items, open, for the metadata copy.
void QarvLocalFSObjectInfo::writeItemInto(QarvLocalTemporaryItem& temporary, QarvLocalFSObjectInfo* folder,
                                          const Location& source, QarvLocalItemHandle& sourceHandle,
                                          QarvLocalItemHandle& made, QarvCopyProgress* action) {
  if (info.isRegular()) return writeFileInto(temporary, folder, source, sourceHandle, made, action);
  const int dirfd = source.folder.get();
  const QarvErrorNumber failure = isSymbolicLink() ? QarvErrorLinkNotCreated : QarvErrorFileNotCopied;
  if (int err = QarvLocalItemHandle::open(dirfd, source.leaf, sourceHandle))
    throw QarvFSObjectPosixError(failure, err, this);
  QarvLocalItemInfo fresh;
  if (QarvLocalItemInfo::read(sourceHandle.fd(), "", fresh) == 0) setInfo(fresh);
  std::string target;
  if (isSymbolicLink())
    if (int err = readLinkAt(dirfd, source.leaf, info.size, target)) throw QarvFSObjectPosixError(failure, err, this);
  int err = folder->withFolderUnlocked([&] {
    return temporary.create([&](int d, const std::string& n) {
      const int r = isSymbolicLink() ? ::symlinkat(target.c_str(), d, n.c_str())
                                     : ::mknodat(d, n.c_str(), (info.mode & S_IFMT) | 0600, info.specialDevice);
      return r == 0 ? 0 : errno;
    });
  });
  if (err == EEXIST && temporary.requiresFinalName()) throwNameTaken(folder, temporary.name());
  if (err == 0) err = QarvLocalItemHandle::open(temporary.dirfd(), temporary.name(), made);
  if (err != 0) throw QarvFSObjectPosixError(failure, err, folder);
}

// The regular-file case of writeItemInto: the source is read through one descriptor from its
// attributes to its last byte, so the copy is of one version of one file.
void QarvLocalFSObjectInfo::writeFileInto(QarvLocalTemporaryItem& temporary, QarvLocalFSObjectInfo* folder,
                                          const Location& source, QarvLocalItemHandle& sourceHandle,
                                          QarvLocalItemHandle& made, QarvCopyProgress* action) {
  const int dirfd = source.folder.get();
  QarvFd input(::openat(dirfd, source.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  QarvLocalItemInfo fresh;
  int err = input ? QarvLocalItemInfo::read(input.get(), "", fresh, true) : errno;
  if (err == 0 && !fresh.isRegular()) err = EINVAL;  // replaced by another kind since it was read
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorTemporaryFileUnavailable, err, this);
  setInfo(fresh);
  QarvFd output;
  err = folder->withFolderUnlocked([&] {
    return temporary.create([&](int d, const std::string& n) {
      output.reset(::openat(d, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      return output ? 0 : errno;
    });
  });
  if (err == EEXIST && temporary.requiresFinalName()) throwNameTaken(folder, temporary.name());
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorFileNotCopied, err, folder);
  QarvLocalDataCopier data(QarvStorageSettings::shared().chunkSize(), action);
  err = data.copy(input.get(), output.get(), info.size, info.isSparse());
  if (err == ECANCELED) throw QarvFSObjectStopped(QarvErrorTemporaryFileUnavailable, this);
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorTemporaryFileUnavailable, err, this);
  sourceHandle = QarvLocalItemHandle(dirfd, source.leaf, std::move(input), S_IFREG);
  made = QarvLocalItemHandle(temporary.dirfd(), temporary.name(), std::move(output), S_IFREG);
}

// Whether the open source item's size, modification or change time moved since `info` was read.
bool QarvLocalFSObjectInfo::changedSinceRead(const QarvLocalItemHandle& sourceHandle) const {
  QarvLocalItemInfo now;
  if (QarvLocalItemInfo::read(sourceHandle.fd(), "", now, true) != 0) return true;
  return now.size != info.size || !QarvSameTime(now.modificationTime, info.modificationTime) ||
         !QarvSameTime(now.changeTime, info.changeTime);
}

// Renames the finished temporary item over `targetName` in this folder (open as `dirfd`). What is in
// the way is replaced in one step; a locked item is unlocked first; a folder in the way is
// exchanged with the new item and then removed, so the new item is in place either way.
void QarvLocalFSObjectInfo::commitReplacing(int dirfd, QarvLocalTemporaryItem& temporary,
                                            const std::string& targetName, QarvCopyProgress* action,
                                            QarvErrorNumber errorNumber) {
  auto rename = [&] {
    return ::renameat(dirfd, temporary.name().c_str(), dirfd, targetName.c_str()) == 0 ? 0 : errno;
  };
  int err = withFolderUnlocked(rename);
  if (err == EPERM) {
    QarvLocalItemHandle old;
    unsigned previous = 0;
    if (QarvLocalItemHandle::open(dirfd, targetName, old) == 0 && QarvLocalMetadataCopier::unlock(old, previous) == 0) {
      err = rename();
      if (err != 0) old.setFlags(previous);
    }
  }
  if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) {
    if (::renameat2(dirfd, temporary.name().c_str(), dirfd, targetName.c_str(), RENAME_EXCHANGE) != 0)
      throw QarvFSObjectPosixError(errorNumber, errno, this);
    // The folder that was in the way now has the temporary name.
    QarvLocalFolderCache::forgetAll();
    temporary.commit();
    QarvFSObjectRef old = QarvFSObjectRef::adopt(new QarvLocalFSObjectInfo(this, temporary.name()));
    old->refreshInfo();
    old->removeDir(action, true);
    return;
  }
  if (err != 0) throw QarvFSObjectPosixError(errorNumber, err, this);
  temporary.commit();
}

void QarvLocalFSObjectInfo::commitAsNew(int dirfd, QarvLocalTemporaryItem& temporary, const std::string& targetName) {
  auto rename = [&] {
    return ::renameat2(dirfd, temporary.name().c_str(), dirfd, targetName.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  };
  int err = withFolderUnlocked(rename);
  if (err == EINVAL) {
    // A file system without the flag: a look-up of the name, then a plain rename.
    struct stat present;
    err = ::fstatat(dirfd, targetName.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : 0;
    if (err == 0)
      err = withFolderUnlocked(
          [&] { return ::renameat(dirfd, temporary.name().c_str(), dirfd, targetName.c_str()) == 0 ? 0 : errno; });
  }
  if (err == EEXIST) throwNameTaken(this, targetName);
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorFileNotCopied, err, this);
  temporary.commit();
}

void QarvLocalFSObjectInfo::overwriteTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  auto* target = dynamic_cast<QarvLocalFSObjectInfo*>(destination);
  Ref folder = target ? target->copyContainingFolder() : Ref();
  // A server file is replaced by its own back-end, which keeps the old one until the new one is whole.
  auto* remote = dynamic_cast<QarvFSFTPObjectInfo*>(destination);
  if (remote && !isDirectory() && !remote->isDirectory()) return remote->replaceFrom(this, action);
  if (!folder) return QarvFSObjectInfo::overwriteTo(destination, action);
  Location where;
  if (int err = target->locate(where)) throw QarvFSObjectPosixError(QarvErrorItemNotDeleted, err, target);
  // An item is replaced: never in place, even inside a version in progress.
  copyItemTo(folder.get(), where.leaf, nullptr, action, Placement::Replace);
  target->refreshInfo();
}

void QarvLocalFSObjectInfo::copyAttributesFrom(QarvFSObjectInfo* source, QarvCopyProgress* action) {
  if (auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(source)) return local->copyAttributesTo(this, action);
  QarvFSObjectInfo::copyAttributesFrom(source, action);
}

void QarvLocalFSObjectInfo::copyAttributesTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  auto* target = dynamic_cast<QarvLocalFSObjectInfo*>(destination);
  if (!target) return QarvFSObjectInfo::copyAttributesTo(destination, action);
  Location from, to;
  QarvLocalItemHandle source, made;
  if (int err = openHandle(source, from)) throw QarvFSObjectPosixError(QarvErrorAttributesNotCopied, err, this);
  if (int err = target->openHandle(made, to)) throw QarvFSObjectPosixError(QarvErrorAttributesNotCopied, err, target);
  QarvLocalItemInfo fresh;
  if (QarvLocalItemInfo::read(source.fd(), "", fresh) == 0) setInfo(fresh);

  // A locked destination refuses every change: unlock it, the source's flags come back last.
  unsigned previous = 0;
  const bool unlocked = QarvLocalMetadataCopier::unlock(made, previous) == 0;
  const QarvLocalMetadataCopier copier(QarvStorageSettings::shared());
  QarvMetadataFailure failure =
      copier.copyAttributes(source, info, made, finderInfoChanged ? &*cachedFinderInfo : nullptr);
  QarvMetadataFailure flagFailure = copier.copyFlags(source, made);
  if (flagFailure && unlocked) made.setFlags(previous);
  if (!failure) failure = flagFailure;
  target->refreshInfo();
  if (failure)
    throw QarvFSObjectPosixError(QarvErrorAttributesNotCopied, failure.err, failure.onSource ? this : target);
}

// --- folders, removal, moves and links ----------------------------------------------------------

void QarvLocalFSObjectInfo::createSubFolder(const std::string& childName, QarvFSObjectRef* folder,
                                            QarvCopyProgress* action) {
  if (!QarvLocalFolderOpener::isPlainName(childName))
    throw QarvFSObjectPosixError(QarvErrorFolderNotCreated, EINVAL, this);
  QarvFd dir;
  if (int err = openAsFolder(dir)) throw QarvFSObjectPosixError(QarvErrorFolderNotCreated, err, this);
  auto make = [&] { return ::mkdirat(dir.get(), childName.c_str(), 0777) == 0 ? 0 : errno; };
  int err = withFolderUnlocked(make);
  if (err == EEXIST) {
    Ref existing = Ref::adopt(new QarvLocalFSObjectInfo(this, childName));
    existing->refreshInfo();
    if (!existing->exists()) throw QarvFSObjectPosixError(QarvErrorFolderNotCreated, err, this);
    if (existing->isDirectory()) {
      err = 0;
    } else {
      try {
        existing->remove(action);
      } catch (const QarvCopyObjectException& removal) {
        throw QarvFSObjectPosixError(QarvErrorFolderNotCreated, removal.getOSErrorCode(), existing.get());
      }
      err = withFolderUnlocked(make);
    }
  }
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorFolderNotCreated, err, this);
  if (!folder) return;
  if (auto* given = dynamic_cast<QarvLocalFSObjectInfo*>(folder->get())) {
    given->rebind(this, childName);
  } else if (!*folder) {
    Ref made = Ref::adopt(new QarvLocalFSObjectInfo(this, childName));
    made->refreshInfo();
    *folder = std::move(made);
  }
}

int QarvLocalFSObjectInfo::unlinkAt(const Location& where) {
  const int dirfd = where.folder.get();
  // A folder kept open would still take what is copied into it once it is gone.
  if (::unlinkat(dirfd, where.leaf.c_str(), isDirectory() ? AT_REMOVEDIR : 0) == 0) {
    if (isDirectory()) QarvLocalFolderCache::forgetAll();
    return 0;
  }
  int err = errno;
  if (err == EISDIR || err == ENOTDIR) {
    // The item changed kind since it was read.
    QarvLocalItemInfo fresh;
    if (QarvLocalItemInfo::read(dirfd, where.leaf, fresh) != 0) return err;
    setInfo(fresh);
    err = ::unlinkat(dirfd, where.leaf.c_str(), isDirectory() ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
    if (err == 0 && isDirectory()) QarvLocalFolderCache::forgetAll();
  }
  return err;
}

void QarvLocalFSObjectInfo::remove(QarvCopyProgress*) {
  auto attempt = [this] {
    Location where;
    const int err = locate(where);
    return err ? err : unlinkAt(where);
  };
  int err = attempt();
  if (err == ENOENT) {
    // Gone already, or moved under another path: one more try, whose result does not matter.
    refreshInfo();
    attempt();
    return;
  }
  if (err == EPERM) {
    refreshInfo();
    Location where;
    QarvLocalItemHandle item;
    unsigned previous = 0;
    if (isLocked() && openHandle(item, where) == 0 && QarvLocalMetadataCopier::unlock(item, previous) == 0) {
      err = attempt();
      if (err != 0) item.setFlags(previous);
    }
  }
  if ((err == ENOTEMPTY || err == EEXIST) && isDirectory()) {
    QarvFd dir;
    if (openAsFolder(dir) == 0)
      for (const char* leftover : kRemovableLeftovers) ::unlinkat(dir.get(), leftover, 0);
    err = attempt();
  }
  if (isAccessRefusal(err))
    if (QarvLocalFSObjectInfo* folder = localParent()) err = folder->withFolderUnlocked(attempt);
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorItemNotDeleted, err, this);
}

namespace {

// Moves without ever replacing what is at the new name.
int renameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to, bool isFolder) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL || isFolder) return errno;
  // File systems without the flag: a new link fails when the name is taken, then the old one goes.
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return errno;
  return ::unlinkat(fromDir, from.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace

void QarvLocalFSObjectInfo::moveTo(QarvFSObjectInfo* folder, const std::string& newName, QarvFSObjectRef* moved,
                                   QarvCopyProgress* action) {
  auto* destination = dynamic_cast<QarvLocalFSObjectInfo*>(folder);
  if (!destination) return QarvFSObjectInfo::moveTo(folder, newName, moved, action);
  if (!QarvLocalFolderOpener::isPlainName(newName)) throw QarvFSObjectPosixError(QarvErrorItemNotMoved, EINVAL, this);
  auto attempt = [&] {
    Location where;
    QarvFd dir;
    int err = locate(where);
    if (err == 0) err = destination->openAsFolder(dir);
    if (err == 0) err = renameNoReplace(where.folder.get(), where.leaf, dir.get(), newName, isDirectory());
    return err;
  };
  int err = destination->withFolderUnlocked(attempt);
  if (err == ENOENT) {
    QarvLocalItemInfo fresh;
    Location hold;
    auto where = callablePath(hold);
    if (where && QarvLocalItemInfo::read(AT_FDCWD, *where, fresh) == 0) {
      setInfo(fresh);
      err = destination->withFolderUnlocked(attempt);
    }
  }
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorItemNotMoved, err, this);
  // Other objects of the old path, and of what lies below it, name another folder now.
  if (isDirectory()) QarvLocalFolderCache::forgetAll();
  // A rename keeps every attribute of the item (and the kernel dates both folders), so this
  // object only follows the item to its new place.
  rebind(destination, newName);
  if (moved) {
    Ref copy = Ref::adopt(new QarvLocalFSObjectInfo(destination, newName));
    copy->refreshInfo();
    *moved = std::move(copy);
  }
}

void QarvLocalFSObjectInfo::hardLinkTo(QarvFSObjectInfo* folder, const std::string& newName,
                                       QarvCopyProgress* action) {
  auto* destination = dynamic_cast<QarvLocalFSObjectInfo*>(folder);
  if (!destination) return QarvFSObjectInfo::hardLinkTo(folder, newName, action);
  if (isSymbolicLink()) return copyTo(folder, newName, nullptr, action);
  if (!QarvLocalFolderOpener::isPlainName(newName))
    throw QarvFSObjectPosixError(QarvErrorHardLinkFailed, EINVAL, destination);
  Location where;
  QarvFd dir;
  if (int err = locate(where)) throw QarvFSObjectPosixError(QarvErrorHardLinkFailed, err, this);
  if (int err = destination->openAsFolder(dir)) throw QarvFSObjectPosixError(QarvErrorHardLinkFailed, err, destination);
  const int err = destination->withFolderUnlocked([&] {
    return ::linkat(where.folder.get(), where.leaf.c_str(), dir.get(), newName.c_str(), 0) == 0 ? 0 : errno;
  });
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorHardLinkFailed, err, destination);
  // The link count grew. The hard-link table serves the planning, which is over once links are
  // made: it is not told, so it does not keep every item a new version links to.
  refreshInfo(false);
}

void QarvLocalFSObjectInfo::hardLinkFrom(QarvFSObjectInfo* existing, const std::string& newName,
                                         QarvCopyProgress* action) {
  if (auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(existing)) return local->hardLinkTo(this, newName, action);
  QarvFSObjectInfo::hardLinkFrom(existing, newName, action);
}

void QarvLocalFSObjectInfo::overwritehardLinkTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  auto* target = dynamic_cast<QarvLocalFSObjectInfo*>(destination);
  Ref folder = target ? target->copyContainingFolder() : Ref();
  if (!folder) return QarvFSObjectInfo::overwritehardLinkTo(destination, action);
  if (isSymbolicLink()) return overwriteTo(destination, action);
  if (target->isEqualTo(this)) return;  // already a link to this very item
  Location where, replaced;
  QarvFd dir;
  if (int err = locate(where)) throw QarvFSObjectPosixError(QarvErrorHardLinkFailed, err, this);
  if (int err = target->locate(replaced)) throw QarvFSObjectPosixError(QarvErrorItemNotDeleted, err, target);
  if (int err = folder->openAsFolder(dir)) throw QarvFSObjectPosixError(QarvErrorHardLinkFailed, err, folder.get());
  QarvLocalTemporaryItem temporary(dir.get());
  const int err = folder->withFolderUnlocked([&] {
    return temporary.create([&](int d, const std::string& n) {
      return ::linkat(where.folder.get(), where.leaf.c_str(), d, n.c_str(), 0) == 0 ? 0 : errno;
    });
  });
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorHardLinkFailed, err, folder.get());
  folder->commitReplacing(dir.get(), temporary, replaced.leaf, action, QarvErrorItemNotDeleted);
  target->refreshInfo();
  refreshInfo();
}

void QarvLocalFSObjectInfo::resetDates(QarvCopyProgress*) {
  Location where;
  QarvLocalItemHandle item;
  int err = openHandle(item, where);
  if (err == 0) err = item.setTimes(info.accessTime, info.modificationTime);
  unsigned previous = 0;
  if (err == EPERM && info.isLocked() && QarvLocalMetadataCopier::unlock(item, previous) == 0) {
    err = item.setTimes(info.accessTime, info.modificationTime);
    item.setFlags(previous);
  }
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorDatesNotReset, err, this);
}

// --- synchronisation database ------------------------------------------------------------------

QarvSyncDBRewriteOutcome QarvLocalFSObjectInfo::writeSyncDB(QarvFSObjectInfo* left, QarvCopyProgress*,
                                                            const QarvSyncDBRewrite& request) {
  auto* leftFolder = dynamic_cast<QarvLocalFSObjectInfo*>(left);
  if (!leftFolder) throw QarvFSObjectError(QarvErrorOperationFailed, this);

  std::vector<QarvFSObjectRef> leftItems;
  std::vector<QarvFSObjectRef> rightItems;
  bool leftFound = false;
  bool rightFound = false;
  if (leftFolder->exists()) {
    try {
      leftFolder->getDirectoryContent(leftItems, true, &leftFound);
    } catch (const QarvCopyObjectException& failure) {
      // A left folder the run deleted lists as empty.
      if (failure.getQarvErrorCode() != QarvErrorListingFailed || failure.getOSErrorCode() != ENOENT) throw;
    }
  }
  // A right folder that is missing simply lists nothing.
  getDirectoryContent(rightItems, false, &rightFound);
  if (!leftFound && !rightFound) {
    // Both folders gone (the run deleted them): no database is left to keep.
    QarvFd folder;
    if (openAsFolder(folder) == ENOENT) return {};
    throw QarvFSObjectError(QarvErrorSyncDatabaseNotWritten, this);
  }

  auto leftOut = [&request](const QarvFSObjectRef& item) {
    const std::string& itemName = item->getName();
    if (itemName == QarvSyncDatabase::kFileName || QarvTemporaryName::isTemporaryName(itemName)) return true;
    return request.takesPart && !request.takesPart(item.get());
  };
  std::erase_if(leftItems, leftOut);
  std::erase_if(rightItems, leftOut);
  QarvSyncDBRewriteOutcome outcome;
  QarvSyncDatabase fresh;
  auto add = [&](QarvFSObjectInfo* leftItem, QarvFSObjectInfo* rightItem) {
    const std::string& key = (leftItem ? leftItem : rightItem)->getName();
    if (request.keptNames.contains(key)) return;
    std::optional<QarvDBInfo::Side> leftSide, rightSide;
    if (leftItem) leftSide = static_cast<QarvLocalFSObjectInfo*>(leftItem)->catalogInfo();
    if (rightItem) rightSide = static_cast<QarvLocalFSObjectInfo*>(rightItem)->catalogInfo();
    const QarvDBInfo record = QarvDBInfo::calculate(leftSide ? &*leftSide : nullptr, rightSide ? &*rightSide : nullptr);
    if (!fresh.set(key, record)) outcome.unkeyableNames.push_back(key);
  };

  // Both listings are sorted by the one name order: one merge pass pairs them.
  auto l = leftItems.begin();
  auto r = rightItems.begin();
  while (l != leftItems.end() || r != rightItems.end()) {
    if (r == rightItems.end() || (l != leftItems.end() && CompareQarvFSObjectInfo(l->get(), r->get()))) {
      add((l++)->get(), nullptr);
    } else if (l == leftItems.end() || CompareQarvFSObjectInfo(r->get(), l->get())) {
      add(nullptr, (r++)->get());
    } else {
      add((l++)->get(), (r++)->get());
    }
  }

  const QarvSyncDatabase previous = copySyncDB();
  for (const std::string& kept : request.keptNames)
    if (const QarvDBInfo* record = previous.find(kept)) fresh.set(kept, *record);
  if (previous.isPresent() && fresh.hasSameRecordsAs(previous)) return outcome;

  QarvFd folder;
  if (const int err = openAsFolder(folder); err != 0)
    throw QarvFSObjectPosixError(QarvErrorSyncDatabaseNotWritten, err, this);
  fresh.write(folder.get());
  outcome.rewritten = true;
  return outcome;
}

bool QarvLocalFSObjectInfo::changedSinceLastRead() {
  if (!exists()) return false;
  Location where;
  QarvLocalItemInfo now;
  if (locate(where) != 0 || QarvLocalItemInfo::read(where.folder.get(), where.leaf, now) != 0) return true;
  return now.size != info.size || now.node != info.node || now.device != info.device ||
         !QarvSameTime(now.modificationTime, info.modificationTime) || !QarvSameTime(now.changeTime, info.changeTime);
}

// --- joining the parts of a split file ----------------------------------------------------------

void QarvLocalFSObjectInfo::appendPartToItemFromFolder(QarvFSObjectInfo* folder, const std::string& joinedName,
                                                       std::uint64_t offset, std::uint64_t length,
                                                       std::uint64_t rsrcTotal, std::uint64_t dataTotal,
                                                       QarvCopyProgress* action) {
  auto* destination = dynamic_cast<QarvLocalFSObjectInfo*>(folder);
  if (!destination)
    return QarvFSObjectInfo::appendPartToItemFromFolder(folder, joinedName, offset, length, rsrcTotal, dataTotal,
                                                        action);
  if (!QarvLocalFolderOpener::isPlainName(joinedName))
    throw QarvFSObjectPosixError(QarvErrorPartsNotJoined, EINVAL, destination);
  Ref target = Ref::adopt(new QarvLocalFSObjectInfo(destination, joinedName));
  target->refreshInfo();
  if (!target->exists()) createJoinedFile(target.get(), rsrcTotal, dataTotal);
  if (target->isDirectory()) throw QarvFSObjectPosixError(QarvErrorPartsNotJoined, EISDIR, target.get());
  try {
    appendForks(target.get(), offset, length, rsrcTotal, dataTotal, action);
  } catch (const QarvCopyObjectException& failure) {
    if (!isAccessRefusal(failure.getOSErrorCode()) || !target->isLocked()) throw;
    target->setLocked(false);
    appendForks(target.get(), offset, length, rsrcTotal, dataTotal, action);
    target->setLocked(true);
  }
}

// The joined file, empty, at its full sizes, dated like the part.
void QarvLocalFSObjectInfo::createJoinedFile(QarvLocalFSObjectInfo* target, std::uint64_t rsrcTotal,
                                             std::uint64_t dataTotal) {
  QarvFd dir;
  if (int err = target->localParent()->openAsFolder(dir))
    throw QarvFSObjectPosixError(QarvErrorFileNotCopied, err, target);
  QarvFd file(::openat(dir.get(), target->getName().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
  if (!file) throw QarvFSObjectPosixError(QarvErrorFileNotCopied, errno, target);
  int err = ::ftruncate(file.get(), static_cast<off_t>(dataTotal)) == 0 ? 0 : errno;
  if (err == 0 && rsrcTotal > 0) {
    const std::vector<char> zeros(static_cast<std::size_t>(rsrcTotal));
    err = ::fsetxattr(file.get(), kResourceForkXattr, zeros.data(), zeros.size(), 0) == 0 ? 0 : errno;
  }
  const timespec times[2] = {info.accessTime, info.modificationTime};
  if (err == 0) err = ::futimens(file.get(), times) == 0 ? 0 : errno;
  if (err != 0) throw QarvFSObjectPosixError(QarvErrorPartsNotJoined, err, target);
  target->refreshInfo();
}

// The part's data go to their offset in the joined file's content; a part that reaches beyond
// the content carries the whole resource fork, which is written from its start.
void QarvLocalFSObjectInfo::appendForks(QarvLocalFSObjectInfo* target, std::uint64_t offset, std::uint64_t length,
                                        std::uint64_t rsrcTotal, std::uint64_t dataTotal,
                                        QarvCopyProgress* action) {
  Location from, to;
  if (int err = locate(from)) throw QarvFSObjectPosixError(QarvErrorPartsNotJoined, err, this);
  if (int err = target->locate(to)) throw QarvFSObjectPosixError(QarvErrorPartsNotJoined, err, target);
  QarvFd part(::openat(from.folder.get(), from.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!part) throw QarvFSObjectPosixError(QarvErrorPartsNotJoined, errno, this);
  QarvFd joined(::openat(to.folder.get(), to.leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!joined) throw QarvFSObjectPosixError(QarvErrorPartsNotJoined, errno, target);
  if (offset < dataTotal) {
    QarvLocalDataCopier data(QarvStorageSettings::shared().chunkSize(), action);
    const int err = data.copyRange(part.get(), 0, joined.get(), offset, std::min(dataTotal - offset, length));
    if (err == ECANCELED) throw QarvFSObjectStopped(QarvErrorPartsNotJoined, target);
    if (err != 0) throw QarvFSObjectPosixError(QarvErrorPartsNotJoined, err, target);
  }
  if (offset + length > dataTotal && rsrcTotal > 0) {
    const std::size_t count = static_cast<std::size_t>(std::min(length, rsrcTotal));
    QarvLocalItemHandle partHandle(from.folder.get(), from.leaf, std::move(part), S_IFREG);
    QarvLocalItemHandle joinedHandle(to.folder.get(), to.leaf, std::move(joined), S_IFREG);
    std::vector<char> partFork, fork;
    int err = partHandle.getXattr(kResourceForkXattr, partFork);
    if (err == 0 && joinedHandle.getXattr(kResourceForkXattr, fork) != 0) fork.clear();
    if (err == 0) {
      fork.resize(std::max<std::size_t>(fork.size(), static_cast<std::size_t>(rsrcTotal)));
      std::copy_n(partFork.begin(), std::min(count, partFork.size()), fork.begin());
      err = joinedHandle.setXattr(kResourceForkXattr, fork);
    }
    if (err != 0) throw QarvFSObjectPosixError(QarvErrorPartsNotJoined, err, target);
    if (action) action->increaseSizeCopiedBy(count);
  }
}

// --- volume probe --------------------------------------------------------------------------------

void QarvLocalFSObjectInfo::optimizeCopySettings(bool isDestination) {
  QarvStorageSettings& settings = QarvStorageSettings::shared();
  QarvFd dir;
  if (openAsFolder(dir) == 0) {
    QarvLocalVolumeProbe::adaptTo(dir.get(), settings);
    if (isDestination) {
      int probeError = 0;
      switch (QarvLocalVolumeProbe::probeOwnership(dir.get(), probeError)) {
        case QarvLocalVolumeProbe::Ownership::Refused:
          throw QarvFSObjectPosixError(QarvErrorCannotReadFolder, probeError, this);
        case QarvLocalVolumeProbe::Ownership::NotKept:
          settings.disableOwnershipDetection = true;
          [[fallthrough]];
        case QarvLocalVolumeProbe::Ownership::Kept:
        case QarvLocalVolumeProbe::Ownership::LeftoverRemoved:
          if (settings.disableOwnershipDetection && settings.isRoot)
            settings.ownershipWarning = QarvFSObjectPosixError(QarvErrorOwnershipNotPreserved, probeError, this);
          break;
        case QarvLocalVolumeProbe::Ownership::NotProbed:
          break;
      }
    }
  }
  if (settings.disablePermissionsDetection) settings.enableACLSupport = false;
  refreshInfo();
}
