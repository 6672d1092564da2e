/*
 * Shared copy steps for the copy actions. Each step first checks that both items exist, then
 * delegates the work to QarvFSObjectInfo and passes the action as the progress callback. When a
 * folder's attributes must be copied onto a non-folder, the destination is replaced by a folder
 * first.
 */
#include "QarvObjectActionCopyBase.h"

#include <cerrno>

#include "QarvErrorConstants.h"

namespace {

// The OS status of an item that cannot be found.
constexpr int kFileNotFoundStatus = -43;

// The error carries the URL of the item that does exist, so the message can name it; it carries
// none when that item is null too.
QarvCopyObjectException missingItem(QarvErrorNumber number, QarvFSObjectInfo* other) {
  return QarvCopyObjectException(number, std::string(QarvNSOSStatusErrorDomain), kFileNotFoundStatus,
                                 std::nullopt, other ? other->copyURLString() : std::nullopt);
}

}  // namespace

// Nothing is touched until both items are known to exist.
void QarvObjectActionCopyBase::doCopyFile(QarvFSObjectInfo* source, QarvFSObjectInfo* destination) {
  if (!source) throw missingItem(QarvErrorFileNotCopied, destination);
  if (!destination) throw missingItem(QarvErrorFileNotCopied, source);
  copyAsNewItem(source, destination, source->getName());
}

void QarvObjectActionCopyBase::copyAsNewItem(QarvFSObjectInfo* source, QarvFSObjectInfo* folder,
                                             const std::string& name) {
  source->copyAsNewItemTo(folder, name, this);
}

void QarvObjectActionCopyBase::doCopyPermissions(QarvFSObjectInfo* source, QarvFSObjectInfo* destination) {
  if (!source) throw missingItem(QarvErrorFolderNotCreated, destination);
  if (!destination) throw missingItem(QarvErrorFolderNotCreated, source);
  // Example: source is a folder and destination a file. The parent is checked, the file is
  // removed, a folder is created under the same name, and the attributes go onto that new folder.
  if (source->isDirectory() != destination->isDirectory()) {
    QarvFSObjectRef parent = destination->copyParent();
    // The parent is checked before remove(), so a failure here leaves the destination in place.
    if (source->isDirectory() && !parent) throw QarvFSObjectError(QarvErrorFolderNotCreated, destination);
    // The old item must go first, because the new folder takes the same name.
    destination->remove(this);
    if (source->isDirectory()) {
      // The new folder takes the removed item's place: the object is bound to it again.
      QarvFSObjectRef folder = QarvFSObjectRef::retain(destination);
      parent->createSubFolder(destination->getName(), &folder, this);
      // The attributes go onto the rebound new folder, not onto the removed item.
      source->copyAttributesTo(folder.get(), this);
      return;
    }
  }
  source->copyAttributesTo(destination, this);
}
