#include "QarvLocalMetadataCopier.h"

#include <acl/libacl.h>
#include <linux/fs.h>

#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>

const unsigned QarvLocalMetadataCopier::kCopiedFlags =
    FS_IMMUTABLE_FL | FS_APPEND_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_DIRSYNC_FL;
const unsigned QarvLocalMetadataCopier::kLockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

namespace {

void keepFirst(QarvMetadataFailure& f, int err, bool onSource) {
  if (err != 0 && !f) f = QarvMetadataFailure{err, onSource};
}

// The file system keeps no such thing: nothing to copy, nothing lost.
bool unsupported(int err) { return err == ENOTSUP || err == ENOTTY || err == ENOSYS || err == EINVAL; }

struct AclFree {
  void operator()(void* acl) const { ::acl_free(acl); }
};
using AclPtr = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

}  // namespace

QarvMetadataFailure QarvLocalMetadataCopier::copyAttributes(const QarvLocalItemHandle& source,
                                                            const QarvLocalItemInfo& info,
                                                            const QarvLocalItemHandle& destination,
                                                            const QarvFinderInfo* finderInfo) const {
  QarvMetadataFailure failure;
  copyOwner(info, destination, failure);
  copyXattrs(source, destination, finderInfo, failure);
  if (settings_.enableACLSupport && !source.isSymbolicLink()) copyAcls(source, destination, failure);
  mode_t mode = info.mode & 07777;
  // An owner we could not keep must still be able to read and write its copy.
  if (settings_.disablePermissionsDetection) mode |= 0600;
  keepFirst(failure, destination.changeMode(mode), false);
  keepFirst(failure, destination.setTimes(info.accessTime, info.modificationTime), false);
  return failure;
}

void QarvLocalMetadataCopier::copyOwner(const QarvLocalItemInfo& info, const QarvLocalItemHandle& destination,
                                        QarvMetadataFailure& f) const {
  if (settings_.disablePermissionsDetection) {
    // Best effort: the script's user, and the source's group when that user may give it.
    destination.changeOwner(settings_.scriptUid, info.group);
    return;
  }
  keepFirst(f, destination.changeOwner(info.owner, info.group), false);
}

void QarvLocalMetadataCopier::copyXattrs(const QarvLocalItemHandle& source, const QarvLocalItemHandle& destination,
                                         const QarvFinderInfo* finderInfo, QarvMetadataFailure& f) const {
  std::vector<std::string> names;
  int err = source.listXattrs(names);
  if (err != 0 && !unsupported(err)) keepFirst(f, err, true);
  std::vector<char> value;
  for (const std::string& name : names) {
    // "system." holds the access control lists, copied through their own step.
    if (name.rfind("system.", 0) == 0) continue;
    if (finderInfo && name == QarvFinderInfo::kXattrName) continue;
    err = source.getXattr(name, value);
    if (err == ENODATA) continue;  // removed since the listing
    if (err != 0) {
      keepFirst(f, err, true);
      continue;
    }
    keepFirst(f, destination.setXattr(name, value), true);
  }
  if (finderInfo) keepFirst(f, destination.setXattr(QarvFinderInfo::kXattrName, finderInfo->toXattr()), true);
}

void QarvLocalMetadataCopier::copyAcls(const QarvLocalItemHandle& source, const QarvLocalItemHandle& destination,
                                       QarvMetadataFailure& f) const {
  copyAcl(ACL_TYPE_ACCESS, source, destination, f);
  if (S_ISDIR(source.kind()) && S_ISDIR(destination.kind())) copyAcl(ACL_TYPE_DEFAULT, source, destination, f);
}

void QarvLocalMetadataCopier::copyAcl(acl_type_t type, const QarvLocalItemHandle& source,
                                      const QarvLocalItemHandle& destination, QarvMetadataFailure& f) const {
  AclPtr acl(source.getAcl(type));
  if (!acl) {
    if (!unsupported(errno) && errno != ENODATA && errno != ENOENT) keepFirst(f, errno, true);
    return;
  }
  if (type == ACL_TYPE_DEFAULT && ::acl_entries(acl.get()) <= 0) {
    const int err = destination.deleteDefaultAcl();
    if (err != 0 && !unsupported(err) && err != ENODATA) keepFirst(f, err, false);
    return;
  }
  // The access list is set even when the mode alone describes it: a new item may have inherited
  // entries from its folder's default list, and those must go.
  const bool extended = type == ACL_TYPE_DEFAULT || ::acl_equiv_mode(acl.get(), nullptr) != 0;
  const int err = destination.setAcl(type, acl.get());
  if (err != 0 && (extended || !unsupported(err))) keepFirst(f, err, false);
}

QarvMetadataFailure QarvLocalMetadataCopier::copyFlags(const QarvLocalItemHandle& source,
                                                       const QarvLocalItemHandle& destination) const {
  QarvMetadataFailure failure;
  unsigned sourceFlags = 0, destinationFlags = 0;
  if (int err = source.getFlags(sourceFlags)) {
    if (!unsupported(err)) keepFirst(failure, err, true);
    return failure;
  }
  if (destination.getFlags(destinationFlags) != 0) destinationFlags = 0;
  const unsigned wanted = (destinationFlags & ~kCopiedFlags) | (sourceFlags & kCopiedFlags);
  if (wanted == destinationFlags) return failure;
  const int err = destination.setFlags(wanted);
  if (err != 0 && err != EPERM && !unsupported(err)) keepFirst(failure, err, false);
  return failure;
}

int QarvLocalMetadataCopier::unlock(const QarvLocalItemHandle& item, unsigned& previous) {
  previous = 0;
  if (int err = item.getFlags(previous)) return unsupported(err) ? 0 : err;
  if ((previous & kLockFlags) == 0) return 0;
  return item.setFlags(previous & ~kLockFlags);
}
