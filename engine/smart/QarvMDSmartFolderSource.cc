/*
 * Settles whose access and home folder the search uses, then builds the predicate form or the
 * query-string form of the storage object. A failed account lookup becomes the 2003 error,
 * carrying the lookup's message.
 */
#include "QarvMDSmartFolderSource.h"

#include <unistd.h>

#include "QarvMutableMDObjectInfo.h"
#include "QarvRunIdentity.h"
#include "QarvScript.h"
#include "QarvSpotlightSmartFolderMutableFileSystemObject.h"

namespace {

QarvCopyObjectException noAccount(const std::string& reason) {
  return QarvCopyObjectException(QarvErrorQueryFailed, std::nullopt, 0,
                                 PlistDict{{"reason", "the smart folder cannot search for its owner: " + reason}});
}

}  // namespace

QarvFSObjectRef QarvMDSmartFolderSource::create(const QarvSpotlightSmartFolderFileSystemObject& descriptor,
                                                const QarvScript& script,
                                                std::function<std::optional<std::string>()> destinationPath) {
  QarvMDSearchSettings settings;
  settings.destinationPath = std::move(destinationPath);
  // Only an engine whose effective user is root, running a script that is not root's, switches to
  // the owner. Every other case searches with the engine's own account.
  const uid_t self = ::geteuid();
  try {
    if (self == 0 && script.uid() != 0) {
      // Root may read everything; the results must be only what the script's owner may read.
      settings.accessOwner = QarvRunIdentity::accountOfScriptUser(script.uid());
      settings.homeFolder = settings.accessOwner->home;
    } else {
      settings.homeFolder = UserAccount::byUid(self).home;
    }
  } catch (const std::exception& failure) {
    throw noAccount(failure.what());
  }
  const auto conflict =
      descriptor.copyOnlyTheLatestFileWhenConflicts() ? QarvMDObjectInfoKeepFirst : QarvMDObjectInfoRename;
  // A descriptor of the mutable subclass gives the predicate form, and any other descriptor gives
  // the query-string form.
  if (auto* mutableForm = dynamic_cast<const QarvSpotlightSmartFolderMutableFileSystemObject*>(&descriptor))
    return QarvFSObjectRef::adopt(new QarvMutableMDObjectInfo(mutableForm->fixedPredicates(),
                                                              mutableForm->allScopePaths(), conflict, settings));
  return QarvFSObjectRef::adopt(
      new QarvMDObjectInfo(descriptor.fixedPredicateString(), descriptor.sources(), conflict, settings));
}
