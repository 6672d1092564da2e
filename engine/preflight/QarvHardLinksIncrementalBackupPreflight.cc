#include "QarvHardLinksIncrementalBackupPreflight.h"

#include "QarvHardLinkRegistry.h"
#include "QarvIncrementalVersions.h"
#include "QarvObjectActionCopyAttributesRight.h"
#include "QarvObjectActionCreateDirRight.h"
#include "QarvObjectActionCreateHardLinkRight.h"
#include "QarvObjectActionCreateNew.h"
#include "QarvObjectActionDeleteRight.h"
#include "QarvObjectActionDeleteRightRecursive.h"
#include "QarvObjectActionOverwriteHardLinkRight.h"
#include "QarvObjectActionUnknown.h"
#include "QarvVirtualEmptyFolderFSObject.h"

namespace {

QarvFSObjectRef subItemOrEmptyFolder(QarvFSObjectInfo* folder, const std::string& name) {
  QarvFSObjectRef child = folder->copyVirtualSubItemWithName(name);
  if (!child) child = QarvVirtualEmptyFolderFSObject::create(name, folder);
  return child;
}

}  // namespace

QarvHardLinksIncrementalBackupPreflight::QarvHardLinksIncrementalBackupPreflight(QarvFSObjectInfo* source,
                                                                                 QarvFSObjectInfo* previousVersion,
                                                                                 QarvFSObjectInfo* trueDestination,
                                                                                 QarvPreflightContext& context)
    : QarvPreflight(source, trueDestination, context), previousVersion_(QarvFSObjectRef::retain(previousVersion)) {}

void QarvHardLinksIncrementalBackupPreflight::run() {
  launchThreads();
  destination()->refreshInfo();
  QarvFSObjectInfo* previous = previousVersion_.get();
  if (source()->isDirectory() && !context().createSourceSubfolders) {
    pushContentOfDirectory(source(), previous, destination());
  } else {
    // The version folder is always a folder: a source folder, or a single source file, becomes
    // the item of its name there.
    QarvFSObjectRef counterpart = subItemOrEmptyFolder(previous, source()->getName());
    counterpart->refreshInfo();
    if (counterpart->exists())
      compareExistingPair(source(), counterpart.get(), destination());
    else
      decideOnlyInSource(source(), previous, destination());
  }
  if (source()->isDirectory()) preflightFolderQ();
}

void QarvHardLinksIncrementalBackupPreflight::browse(BrowseFolderThreadQData& record) {
  auto listed = std::make_unique<CompareFolderThreadQData>(record.left, record.right, record.trueDestination);
  if (std::optional<QarvCopyObjectException> failure = listBothSides(*listed, false)) {
    // A previous-version folder that cannot be read is reported and the source folder is taken
    // in whole, as if the previous version had nothing there: a version never lacks what the
    // source has. The source is listed again alone to tell which side failed.
    QarvFSObjectRef nothing = QarvVirtualEmptyFolderFSObject::create(record.left->getName(), nullptr);
    auto alone = std::make_unique<CompareFolderThreadQData>(record.left, nothing, record.trueDestination);
    if (std::optional<QarvCopyObjectException> sourceFailure = listBothSides(*alone, false)) {
      // Nothing under a source folder that cannot be read is linked, copied or removed.
      pushAction(std::make_unique<QarvObjectActionUnknown>(record.left.get(), record.right.get(), *sourceFailure));
      return;
    }
    pushAction(std::make_unique<QarvObjectActionUnknown>(record.left.get(), record.right.get(), *failure));
    listed = std::move(alone);
  }
  // An empty source folder still has to empty the folder being written, when that exists.
  const bool writtenFolderExists = listed->trueDestination && listed->trueDestination->exists();
  if (listed->leftContent.empty() && listed->rightContent.empty() && !writtenFolderExists) return;
  pushBrowsedDirectory(std::move(listed));
}

void QarvHardLinksIncrementalBackupPreflight::compare(CompareFolderThreadQData& record) {
  clearActionFiled();
  removeItemsNotInSource(record);
  QarvFSObjectInfo* folder = record.trueDestination.get();
  std::vector<QarvFSObjectRef>& previous = record.rightContent;
  std::vector<bool> matched(previous.size(), false);
  std::size_t scan = 0;
  for (QarvFSObjectRef& left : record.leftContent) {
    countScanned(left.get());
    while (scan < previous.size() && CompareQarvFSObjectNames(previous[scan]->getName(), left->getName())) ++scan;
    if (scan < previous.size() && previous[scan]->getName() == left->getName()) {
      matched[scan] = true;
      QarvFSObjectRef counterpart = previous[scan++];
      try {
        // Only source items are resolved: an alias in a backup is linked or removed as itself,
        // never followed out of the backup.
        performPreparationActionOn(left);
        preflightForTwoExisitingFiles(left.get(), counterpart.get(), folder);
      } catch (const QarvCopyObjectException& error) {
        appendPreflightActionError(error, left.get(), counterpart.get());
      }
      continue;
    }
    try {
      performPreparationActionOn(left);
      preflightForFileOnlyExistingInSource(left.get(), record.right.get(), folder);
    } catch (const QarvCopyObjectException& error) {
      appendPreflightActionError(error, left.get(), nullptr);
    }
  }
  for (std::size_t i = 0; i < previous.size(); ++i) {
    if (matched[i]) continue;
    countScanned(previous[i].get());
    try {
      preflightForFileOnlyExistingInDest(previous[i].get());
    } catch (const QarvCopyObjectException& error) {
      appendPreflightActionError(error, nullptr, previous[i].get());
    }
  }
  if (actionFiled()) hasFinishedDirectory(record.left.get(), folder);
}

void QarvHardLinksIncrementalBackupPreflight::removeItemsNotInSource(CompareFolderThreadQData& record) {
  QarvFSObjectInfo* folder = record.trueDestination.get();
  // A file where a folder is to be is replaced by that folder's creation: nothing to list in it.
  if (!folder || !folder->exists() || !folder->isDirectory()) return;
  std::vector<QarvFSObjectRef> written;
  folder->getDirectoryContent(written, true, nullptr);
  removeTemporaryItems(written);
  const std::vector<QarvFSObjectRef>& sources = record.leftContent;
  std::size_t scan = 0;
  for (QarvFSObjectRef& item : written) {
    // The version's own marker is the backup controller's: it goes before the folder is written.
    if (folder == destination() && item->getName() == QarvIncrementalVersions::kMarkerName) continue;
    countScanned(item.get());
    while (scan < sources.size() && CompareQarvFSObjectNames(sources[scan]->getName(), item->getName())) ++scan;
    if (scan < sources.size() && sources[scan]->getName() == item->getName()) {
      ++scan;
      continue;
    }
    try {
      preflightForFileOnlyExistingInTrueDest(item.get());
    } catch (const QarvCopyObjectException& error) {
      appendPreflightActionError(error, nullptr, item.get());
    }
  }
}

void QarvHardLinksIncrementalBackupPreflight::preflightForTwoExisitingFiles(QarvFSObjectInfo* left,
                                                                            QarvFSObjectInfo* previous,
                                                                            QarvFSObjectInfo* folder) {
  filter(left);
  filter(previous);
  compareExistingPair(left, previous, folder);
}

void QarvHardLinksIncrementalBackupPreflight::compareExistingPair(QarvFSObjectInfo* left, QarvFSObjectInfo* previous,
                                                                  QarvFSObjectInfo* folder) {
  QarvFSObjectInfoRegisterHardLinkCorrespondance(left, previous);
  const QarvCompareResult result = left->compareWith(previous);
  if (result == QarvCompareFailed) {
    appendPreflightActionError(QarvFSObjectError(QarvErrorCompareFailed, left), left, previous);
    return;
  }
  const bool sameKind = left->isDirectory() == previous->isDirectory();
  if (left->isDirectory()) {
    // A file of the previous version where the source has a folder has nothing to walk.
    newFolder(left, sameKind ? previous : nullptr, folder);
  } else if (result == QarvCompareEqual && sameKind) {
    // Marked planned: other source links to this file may link to it too.
    previous->setHardLinkFlag(QarvHardLinkFlagPlanned);
    linkIn(left, previous, folder);
  } else {
    // Changed in any way, newer in the previous version included: the source's content is
    // taken, and the previous file is never the model of another link.
    previous->setHardLinkFlag(QarvHardLinkFlagPlanning);
    copyIn(left, folder);
  }
}

void QarvHardLinksIncrementalBackupPreflight::preflightForFileOnlyExistingInSource(QarvFSObjectInfo* left,
                                                                                   QarvFSObjectInfo* previousFolder,
                                                                                   QarvFSObjectInfo* folder) {
  filter(left);
  decideOnlyInSource(left, previousFolder, folder);
}

void QarvHardLinksIncrementalBackupPreflight::decideOnlyInSource(QarvFSObjectInfo* left,
                                                                 QarvFSObjectInfo* previousFolder,
                                                                 QarvFSObjectInfo* folder) {
  if (!left->isDirectory()) {
    copyIn(left, folder);
    return;
  }
  // The previous version has nothing of this name, so the whole content is copied.
  QarvFSObjectRef previous = subItemOrEmptyFolder(previousFolder, left->getName());
  newFolder(left, previous.get(), folder);
}

// What the previous version has and the source has not is simply not carried over.
void QarvHardLinksIncrementalBackupPreflight::preflightForFileOnlyExistingInDest(QarvFSObjectInfo* previous) {
  filter(previous);
}

void QarvHardLinksIncrementalBackupPreflight::preflightForFileOnlyExistingInTrueDest(QarvFSObjectInfo* item) {
  // An item the filters leave out stays where it is (the filter throws 13000 or 13002).
  filter(item);
  if (item->isDirectory())
    pushAction(std::make_unique<QarvObjectActionDeleteRightRecursive>(item));
  else
    pushAction(std::make_unique<QarvObjectActionDeleteRight>(item));
}

QarvFSObjectRef QarvHardLinksIncrementalBackupPreflight::existingItemIn(QarvFSObjectInfo* folder,
                                                                        const std::string& name) {
  if (!folder->exists()) return {};
  QarvFSObjectRef item = folder->copyVirtualSubItemWithName(name);
  if (!item) return {};
  item->refreshInfo();
  return item->exists() ? item : QarvFSObjectRef();
}

void QarvHardLinksIncrementalBackupPreflight::copyIn(QarvFSObjectInfo* left, QarvFSObjectInfo* folder) {
  QarvFSObjectRef target = existingItemIn(folder, left->getName());
  if (!target) {
    pushAction(QarvObjectActionCopyRightCreateNew(left, folder));
  } else if (left->compareWith(target.get()) != QarvCompareEqual) {
    pushAction(QarvObjectActionOverwriteRightCreateNew(left, target.get()));
  }
}

void QarvHardLinksIncrementalBackupPreflight::linkIn(QarvFSObjectInfo* left, QarvFSObjectInfo* previous,
                                                     QarvFSObjectInfo* folder) {
  QarvFSObjectRef target = existingItemIn(folder, left->getName());
  if (!target)
    pushAction(std::make_unique<QarvObjectActionCreateHardLinkRight>(previous, folder, std::nullopt));
  else if (left->compareWith(target.get()) != QarvCompareEqual)
    pushAction(std::make_unique<QarvObjectActionOverwriteHardLinkRight>(previous, target.get()));
}

void QarvHardLinksIncrementalBackupPreflight::newFolder(QarvFSObjectInfo* left, QarvFSObjectInfo* previousFolder,
                                                        QarvFSObjectInfo* folder) {
  QarvFSObjectRef target = existingItemIn(folder, left->getName());
  if (!target) {
    target = subItemOrEmptyFolder(folder, left->getName());
    pushAction(std::make_unique<QarvObjectActionCreateDirRight>(left, folder, target.get()));
  } else if (!target->isDirectory()) {
    // The creation replaces the file in the way by the folder.
    pushAction(std::make_unique<QarvObjectActionCreateDirRight>(left, folder, target.get()));
  } else if (left->compareWith(target.get()) != QarvCompareEqual) {
    pushAction(std::make_unique<QarvObjectActionCopyAttributesRight>(left, target.get()));
  }
  pushContentOfDirectory(left, previousFolder, target.get());
}

void QarvHardLinksIncrementalBackupPreflight::pushContentOfDirectory(QarvFSObjectInfo* left,
                                                                     QarvFSObjectInfo* previous,
                                                                     QarvFSObjectInfo* folder) {
  // A previous-version file where the source has a folder has nothing to walk.
  QarvFSObjectRef previousFolder = previous && previous->isDirectory()
                                       ? QarvFSObjectRef::retain(previous)
                                       : QarvVirtualEmptyFolderFSObject::create(left->getName(), nullptr);
  // A file in the way of the folder being written is walked as the folder that replaces it.
  QarvFSObjectRef written = folder->exists() && !folder->isDirectory() && folder->getParent()
                                ? subItemOrEmptyFolder(folder->getParent(), folder->getName())
                                : QarvFSObjectRef::retain(folder);
  QarvPreflight::pushContentOfDirectory(std::make_unique<BrowseFolderThreadQData>(
      QarvFSObjectRef::retain(left), std::move(previousFolder), std::move(written)));
}
