#include "QarvRestoreScript.h"

#include "QarvLocalFSObjectInfo.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"

namespace {

// The descriptor naming an item, so that the run's log and checks see where it is: its path, or
// the URL of an item on a server (which never holds a password).
std::unique_ptr<QarvFileSystemObject> describe(QarvFSObjectInfo* object) {
  std::string path;
  if (auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(object))
    path = local->getFileSystemRepresentation().value_or("");
  if (path.empty() && object->getTypeID() == QarvFSTypeFTP)
    if (std::optional<Url> url = object->copyURL()) return std::make_unique<QarvNetworkFileSystemObject>(*url);
  if (path.empty()) path = object->copyURLEvenIfNotValid();
  return std::make_unique<QarvLocalFileSystemObject>(path);
}

}  // namespace

QarvRestoreScript::QarvRestoreScript(std::shared_ptr<const QarvScript> restored, std::vector<QarvFSObjectRef> sources,
                                     QarvFSObjectRef destination, bool replace)
    : QarvRestoreScriptForUI("Restore of " + restored->name()),
      restored_(std::move(restored)),
      restoreSources_(std::move(sources)),
      restoreDestination_(std::move(destination)),
      replace_(replace) {
  setUid(kNoUser);
  setRestoredScriptPath(restored_->scriptFilePath());
  setIgnoredErrorCodesIndexes(restored_->ignoredErrorCodesIndexes());
  for (const QarvFSObjectRef& source : restoreSources_) addSource(describe(source.get()));
  setDestination(describe(restoreDestination_.get()));
}
