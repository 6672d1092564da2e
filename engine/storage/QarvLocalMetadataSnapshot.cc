/*
 * Reads the copied extended attributes, the access control lists as text and the copied inode
 * flags of one item into a value that two items compare with ==. It filters through the copier's
 * own rules (copiesXattr, kCopiedFlags), so it holds what a copy writes.
 */
#include "QarvLocalMetadataSnapshot.h"

#include <acl/libacl.h>
#include <sys/stat.h>

#include <cerrno>

#include "QarvFinderInfo.h"
#include "QarvLocalMetadataCopier.h"

namespace {

// The text of `type`'s list of `item`, empty when it has none or only the entries of the mode.
int aclText(const QarvLocalItemHandle& item, acl_type_t type, std::string& out) {
  // Cleared first so an item without a list gives the empty text.
  out.clear();
  acl_t acl = item.getAcl(type);
  // No list, or none kept by the file system, counts as no list and is not an error.
  if (!acl) return QarvLocalMetadataCopier::isUnsupported(errno) || errno == ENODATA || errno == ENOENT ? 0 : errno;
  // An access list equivalent to the mode counts as empty, since the mode is compared on its own.
  const bool empty = type == ACL_TYPE_ACCESS ? ::acl_equiv_mode(acl, nullptr) == 0 : ::acl_entries(acl) <= 0;
  if (!empty) {
    // Numeric ids make the text independent of user-name lookups.
    char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    if (text) out = text;
    ::acl_free(text);
  }
  ::acl_free(acl);
  return 0;
}

}  // namespace

int QarvLocalMetadataSnapshot::read(const QarvLocalItemHandle& item, const QarvStorageSettings& settings,
                                    QarvLocalMetadataSnapshot& out) {
  // Starts from an empty value so nothing from an earlier read survives.
  out = QarvLocalMetadataSnapshot();
  std::vector<std::string> names;
  int err = item.listXattrs(names);
  if (err != 0 && !QarvLocalMetadataCopier::isUnsupported(err)) return err;
  for (const std::string& name : names) {
    if (!QarvLocalMetadataCopier::copiesXattr(name, settings) || name == QarvFinderInfo::kXattrName) continue;
    std::vector<char> value;
    err = item.getXattr(name, value);
    // Removed between the listing and this read: skipped.
    if (err == ENODATA) continue;
    if (err != 0) return err;
    out.xattrs.emplace(name, std::move(value));
  }
  if (settings.enableACLSupport) {
    if ((err = aclText(item, ACL_TYPE_ACCESS, out.accessAcl))) return err;
    if (S_ISDIR(item.kind()) && (err = aclText(item, ACL_TYPE_DEFAULT, out.defaultAcl))) return err;
  }
  // Masked so flags a copy does not carry never make two snapshots differ.
  if (item.getFlags(out.flags) != 0) out.flags = 0;  // no flags on this file system
  out.flags &= QarvLocalMetadataCopier::kCopiedFlags;
  return 0;
}
