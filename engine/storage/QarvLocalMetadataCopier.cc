#include "QarvLocalMetadataCopier.h"

#include <acl/libacl.h>
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

const unsigned QarvLocalMetadataCopier::kCopiedFlags =
    FS_IMMUTABLE_FL | FS_APPEND_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_DIRSYNC_FL;
const unsigned QarvLocalMetadataCopier::kLockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

namespace {

// The extended attributes under which Linux keeps the access control lists.
constexpr const char* kAccessAclXattr = "system.posix_acl_access";
constexpr const char* kDefaultAclXattr = "system.posix_acl_default";

void keepFirst(QarvMetadataFailure& f, int err, bool onSource) {
  if (err != 0 && !f) f = QarvMetadataFailure{err, onSource};
}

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
  // Anybody but root changes the extended attributes of an item only while it may write it: a
  // copy of a read-only item is opened for them, and takes its exact mode last.
  if (!settings_.isRoot && !source.isSymbolicLink()) destination.changeMode((info.mode & 07777) | S_IRUSR | S_IWUSR);
  // Both items' attribute names, listed once: they drive the attribute copy, and they show which
  // access control lists either item carries (most carry none, and then no list is read or set).
  Listing names;
  names.sourceErr = source.listXattrs(names.source);
  names.destinationErr = destination.listXattrs(names.destination);
  copyXattrs(names, source, destination, finderInfo, failure);
  if (settings_.enableACLSupport && !source.isSymbolicLink()) copyAcls(names, source, destination, failure);
  // The exact mode, whoever runs the copy: a permission tightened at the source is tightened in
  // the copy too. Only a file system without modes of its own may answer it otherwise.
  const int err = destination.changeMode(info.mode & 07777);
  if (!settings_.disablePermissionsDetection) keepFirst(failure, err, false);
  keepFirst(failure, destination.setTimes(info.accessTime, info.modificationTime), false);
  return failure;
}

// Nothing to copy, nothing lost.
bool QarvLocalMetadataCopier::isUnsupported(int err) {
  return err == ENOTSUP || err == ENOTTY || err == ENOSYS || err == EINVAL;
}

bool QarvLocalMetadataCopier::copiesXattr(const std::string& name, const QarvStorageSettings& settings) {
  // "system." holds the access control lists, copied through their own step; the other
  // namespaces than "user." belong to the super-user (and to the security policy).
  if (name.rfind("system.", 0) == 0) return false;
  return settings.isRoot || name.rfind("user.", 0) == 0;
}

void QarvLocalMetadataCopier::copyOwner(const QarvLocalItemInfo& info, const QarvLocalItemHandle& destination,
                                        QarvMetadataFailure& f) const {
  if (settings_.disableOwnershipDetection || settings_.disablePermissionsDetection) {
    // Best effort: the script's user, and the source's group when that user may give it.
    destination.changeOwner(settings_.scriptUid, info.group);
    return;
  }
  keepFirst(f, destination.changeOwner(info.owner, info.group), false);
}

bool QarvLocalMetadataCopier::Listing::eitherCarries(const char* name) const {
  // A side whose names could not be read may carry it.
  auto carries = [name](int err, const std::vector<std::string>& names) {
    return err != 0 || std::find(names.begin(), names.end(), name) != names.end();
  };
  return carries(sourceErr, source) || carries(destinationErr, destination);
}

void QarvLocalMetadataCopier::copyXattrs(const Listing& listing, const QarvLocalItemHandle& source,
                                         const QarvLocalItemHandle& destination, const QarvFinderInfo* finderInfo,
                                         QarvMetadataFailure& f) const {
  const std::vector<std::string>& names = listing.source;
  int err = listing.sourceErr;
  // A file system without extended attributes has none to give; a list that could not be read
  // is not an empty one.
  const bool listed = err == 0 || isUnsupported(err);
  if (!listed) keepFirst(f, err, true);
  std::vector<char> value;
  for (const std::string& name : names) {
    if (!copiesXattr(name, settings_)) continue;
    if (finderInfo && name == QarvFinderInfo::kXattrName) continue;
    err = source.getXattr(name, value);
    if (err == ENODATA) continue;  // removed since the listing
    if (err != 0) {
      keepFirst(f, err, true);
      continue;
    }
    keepFirst(f, destination.setXattr(name, value), true);
  }
  std::set<std::string> kept(names.begin(), names.end());
  if (finderInfo) {
    kept.insert(QarvFinderInfo::kXattrName);
    keepFirst(f, destination.setXattr(QarvFinderInfo::kXattrName, finderInfo->toXattr()), true);
  }
  // What the source no longer carries goes from the copy, or the two would differ for ever. The
  // names were listed before any was set: those set are all kept.
  if (listed) {
    if (listing.destinationErr != 0) return;
    for (const std::string& name : listing.destination)
      if (copiesXattr(name, settings_) && !kept.count(name)) {
        err = destination.removeXattr(name);
        if (err != ENODATA) keepFirst(f, err, false);
      }
  }
}

void QarvLocalMetadataCopier::copyAcls(const Listing& listing, const QarvLocalItemHandle& source,
                                       const QarvLocalItemHandle& destination, QarvMetadataFailure& f) const {
  // Where neither item carries a list, the mode alone describes both, and the mode is set anyway.
  if (listing.eitherCarries(kAccessAclXattr)) copyAcl(ACL_TYPE_ACCESS, source, destination, f);
  if (S_ISDIR(source.kind()) && S_ISDIR(destination.kind()) && listing.eitherCarries(kDefaultAclXattr))
    copyAcl(ACL_TYPE_DEFAULT, source, destination, f);
}

void QarvLocalMetadataCopier::copyAcl(acl_type_t type, const QarvLocalItemHandle& source,
                                      const QarvLocalItemHandle& destination, QarvMetadataFailure& f) const {
  AclPtr acl(source.getAcl(type));
  if (!acl) {
    if (!isUnsupported(errno) && errno != ENODATA && errno != ENOENT) keepFirst(f, errno, true);
    return;
  }
  if (type == ACL_TYPE_DEFAULT && ::acl_entries(acl.get()) <= 0) {
    const int err = destination.deleteDefaultAcl();
    if (err != 0 && !isUnsupported(err) && err != ENODATA) keepFirst(f, err, false);
    return;
  }
  // The access list is set even when the mode alone describes it: a new item may have inherited
  // entries from its folder's default list, and those must go.
  const bool extended = type == ACL_TYPE_DEFAULT || ::acl_equiv_mode(acl.get(), nullptr) != 0;
  const int err = destination.setAcl(type, acl.get());
  if (err != 0 && (extended || !isUnsupported(err))) keepFirst(f, err, false);
}

QarvMetadataFailure QarvLocalMetadataCopier::copyFlags(const QarvLocalItemHandle& source,
                                                       const QarvLocalItemHandle& destination) const {
  QarvMetadataFailure failure;
  unsigned sourceFlags = 0, destinationFlags = 0;
  if (int err = source.getFlags(sourceFlags)) {
    if (!isUnsupported(err)) keepFirst(failure, err, true);
    return failure;
  }
  if (destination.getFlags(destinationFlags) != 0) destinationFlags = 0;
  const unsigned wanted = (destinationFlags & ~kCopiedFlags) | (sourceFlags & kCopiedFlags);
  if (wanted == destinationFlags) return failure;
  const int err = destination.setFlags(wanted);
  if (err != 0 && err != EPERM && !isUnsupported(err)) keepFirst(failure, err, false);
  return failure;
}

int QarvLocalMetadataCopier::unlock(const QarvLocalItemHandle& item, unsigned& previous) {
  previous = 0;
  if (int err = item.getFlags(previous)) return isUnsupported(err) ? 0 : err;
  if ((previous & kLockFlags) == 0) return 0;
  return item.setFlags(previous & ~kLockFlags);
}
