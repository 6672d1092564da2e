#include "QarvMDSmartFolderSource.h"

#include <unistd.h>

#include "QarvMutableMDObjectInfo.h"
#include "QarvScript.h"
#include "QarvSpotlightSmartFolderMutableFileSystemObject.h"

namespace {

// The uid older scripts store when they know no user.
constexpr uid_t kUnknownUid = static_cast<uid_t>(-2);

UserAccount accountOrFail(std::optional<UserAccount> account, const std::string& who) {
  if (!account)
    throw QarvCopyObjectException(QarvErrorQueryFailed, std::nullopt, 0,
                                  PlistDict{{"reason", "the smart folder's owner (" + who + ") has no account"}});
  return *account;
}

}  // namespace

QarvFSObjectRef QarvMDSmartFolderSource::create(const QarvSpotlightSmartFolderFileSystemObject& descriptor,
                                                const QarvScript& script,
                                                std::function<std::optional<std::string>()> destinationPath) {
  QarvMDSearchSettings settings;
  settings.destinationPath = std::move(destinationPath);
  const uid_t self = ::geteuid();
  if (self == 0 && script.uid() != 0) {
    // Root may read everything; the results must be only what the script's owner may read.
    settings.accessOwner = script.uid() == kUnknownUid
                               ? accountOrFail(UserAccount::findByName("nobody"), "nobody")
                               : accountOrFail(UserAccount::findByUid(script.uid()), "uid " + std::to_string(script.uid()));
    settings.homeFolder = settings.accessOwner->home;
  } else {
    settings.homeFolder = accountOrFail(UserAccount::findByUid(self), "uid " + std::to_string(self)).home;
  }
  const auto conflict =
      descriptor.copyOnlyTheLatestFileWhenConflicts() ? QarvMDObjectInfoKeepFirst : QarvMDObjectInfoRename;
  if (auto* mutableForm = dynamic_cast<const QarvSpotlightSmartFolderMutableFileSystemObject*>(&descriptor))
    return QarvFSObjectRef::adopt(new QarvMutableMDObjectInfo(mutableForm->fixedPredicates(),
                                                              mutableForm->allScopePaths(), conflict, settings));
  return QarvFSObjectRef::adopt(
      new QarvMDObjectInfo(descriptor.fixedPredicateString(), descriptor.sources(), conflict, settings));
}
