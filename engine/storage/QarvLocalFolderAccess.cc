#include "QarvLocalFolderAccess.h"

#include <unistd.h>

#include "QarvLocalMetadataCopier.h"

namespace {
constexpr mode_t kOwnerWriteAndSearch = S_IWUSR | S_IXUSR;
}

QarvLocalFolderAccess::QarvLocalFolderAccess(const QarvLocalItemHandle& folder, const QarvLocalItemInfo& info)
    : folder_(folder), mode_(info.mode & 07777) {
  if (info.isLocked()) unlocked_ = QarvLocalMetadataCopier::unlock(folder_, flags_) == 0;
  // Root passes over modes anyway; anybody else may change only the modes of their own folders.
  if (::geteuid() != 0 && info.owner == ::geteuid() && (mode_ & kOwnerWriteAndSearch) != kOwnerWriteAndSearch)
    widened_ = folder_.changeMode(mode_ | kOwnerWriteAndSearch) == 0;
}

QarvLocalFolderAccess::~QarvLocalFolderAccess() {
  if (widened_) folder_.changeMode(mode_);
  if (unlocked_) folder_.setFlags(flags_);
}
