/*
 * Turns the comparison of a source tree with a destination kept up to date in place into queued
 * actions. run() handles the root pair on the calling thread, and each folder pair it queues is
 * listed by browse() and merged by compare(). Every item becomes one decision; decide() looks up
 * the strategy's response for it, and respond() turns that into actions, some of which queue
 * further folder pairs. folderDeletions_, guarded by its mutex, links the compare thread's planned
 * folder deletions to the failures that must cancel them.
 */
#include "QarvNonIncrementalPreflight.h"

#include "QarvHardLinkRegistry.h"
#include "QarvObjectActionCopyAttributesRight.h"
#include "QarvObjectActionCreateDirRight.h"
#include "QarvObjectActionCreateNew.h"
#include "QarvObjectActionDeleteDirRight.h"
#include "QarvObjectActionDeleteRight.h"
#include "QarvObjectActionUnknown.h"
#include "QarvVirtualEmptyFolderFSObject.h"

namespace {

using Decision = QarvPreflightDecision;
using Response = QarvPreflightResponse;

// Only the four results compareExistingPair forwards reach this function, so the default branch
// serves QarvCompareAttributesChanged. For example, QarvCompareLeftNewer on a folder gives
// directoryHasChangedInSource.
Decision pairDecision(QarvCompareResult result, bool folder) {
  switch (result) {
    case QarvCompareEqual: return folder ? Decision::directoryHasntBeenChanged : Decision::fileHasntBeenChanged;
    case QarvCompareLeftNewer: return folder ? Decision::directoryHasChangedInSource : Decision::fileHasChangedInSource;
    case QarvCompareRightNewer: return folder ? Decision::directoryHasChangedInDest : Decision::fileHasChangedInDest;
    default: return folder ? Decision::attributesOfDirectoryHasChanged : Decision::attributesOfFileHasChanged;
  }
}

}  // namespace

// Never returns null: a name the folder lacks becomes a virtual empty folder, so a walk can treat
// a missing side like an empty one.
QarvFSObjectRef QarvNonIncrementalPreflight::childOf(QarvFSObjectInfo* folder, const std::string& name) {
  QarvFSObjectRef child = folder->copyVirtualSubItemWithName(name);
  if (!child) child = QarvVirtualEmptyFolderFSObject::create(name, folder);
  return child;
}

// The threads start first because handling the root pair may already queue work. A file root
// queues no folder, so there is nothing to wait for.
void QarvNonIncrementalPreflight::run() {
  launchThreads();
  if (source()->isDirectory()) {
    handleRootFolder();
    preflightFolderQ();
  } else {
    handleRootFile();
  }
}

// The roots are the locations the user chose: the filters judge what lies below them, never the
// roots themselves, so a rule that happens to match a root's name cannot make a run copy nothing,
// nor treat the first run (where the destination folder is still missing) unlike the next ones.
void QarvNonIncrementalPreflight::handleRootFolder() {
  // The source folder belongs inside the destination under its own name. The child is read afresh
  // before exists() is asked. When the child is missing, the decision passes the destination as
  // the parent in which newFolder creates it.
  if (context().createSourceSubfolders) {
    QarvFSObjectRef counterpart = childOf(destination(), source()->getName());
    counterpart->refreshInfo();
    if (counterpart->exists())
      compareExistingPair(source(), counterpart.get());
    else
      decide(Decision::directoryHasBeenCreatedInSource, source(), destination());
  } else if (destination()->exists()) {
    // Without the subfolder option, the destination folder is itself the source folder's
    // counterpart.
    compareExistingPair(source(), destination());
  } else {
    decideOnlyInSource(source(), destination());
  }
}

void QarvNonIncrementalPreflight::handleRootFile() {
  // A destination that is not a folder is the file's own counterpart; a destination folder gets
  // the file under its own name.
  if (!destination()->isDirectory()) {
    compareExistingPair(source(), destination());
    return;
  }
  QarvFSObjectRef counterpart = childOf(destination(), source()->getName());
  counterpart->refreshInfo();
  if (counterpart->exists())
    compareExistingPair(source(), counterpart.get());
  else
    decideOnlyInSource(source(), destination());
}

// When either side cannot be listed, nothing in the pair is decided. The destination folder, and
// any enclosing folders planned for deletion, are kept, because their content is unknown.
void QarvNonIncrementalPreflight::browse(BrowseFolderThreadQData& record) {
  auto listed = std::make_unique<CompareFolderThreadQData>(record.left, record.right);
  if (std::optional<QarvCopyObjectException> failure = listBothSides(*listed, true)) {
    keepFoldersHolding(record.right.get());
    pushAction(std::make_unique<QarvObjectActionUnknown>(record.left.get(), record.right.get(), *failure));
    return;
  }
  // Two empty listings leave nothing to compare, so no record is queued for them.
  if (listed->leftContent.empty() && listed->rightContent.empty()) return;
  pushBrowsedDirectory(std::move(listed));
}

// Merges the two listings, which are expected in CompareQarvFSObjectNames order; scan only ever
// moves forward. Example: left [a, c] and right [a, b, d]. a matches index 0; for c, b is skipped
// and d differs, so c exists only in the source; b and d stay unmatched and are handled afterwards
// as destination-only items. A failure on one item is recorded and the loop goes on.
void QarvNonIncrementalPreflight::compare(CompareFolderThreadQData& record) {
  clearActionFiled();
  std::vector<QarvFSObjectRef>& rights = record.rightContent;
  std::vector<bool> matched(rights.size(), false);
  std::size_t scan = 0;
  for (QarvFSObjectRef& left : record.leftContent) {
    countScanned(left.get());
    while (scan < rights.size() && CompareQarvFSObjectNames(rights[scan]->getName(), left->getName())) ++scan;
    if (scan < rights.size() && rights[scan]->getName() == left->getName()) {
      matched[scan] = true;
      QarvFSObjectRef right = rights[scan++];
      try {
        performPreparationActionOn(left);
        performPreparationActionOn(right);
        preflightForTwoExisitingFiles(left.get(), right.get());
      } catch (const QarvCopyObjectException& error) {
        appendPreflightActionError(error, left.get(), right.get());
      }
      continue;
    }
    try {
      performPreparationActionOn(left);
      preflightForFileOnlyExistingInSource(left.get(), record.right.get());
    } catch (const QarvCopyObjectException& error) {
      appendPreflightActionError(error, left.get(), nullptr);
    }
  }
  for (std::size_t i = 0; i < rights.size(); ++i) {
    if (matched[i]) continue;
    countScanned(rights[i].get());
    try {
      performPreparationActionOn(rights[i]);
      preflightForFileOnlyExistingInDest(record.left.get(), rights[i].get());
    } catch (const QarvCopyObjectException& error) {
      // The failed item stays in the destination, so its folder's planned deletion, and those of
      // the folders around it, must not run.
      keepFoldersHolding(rights[i]->getParent());
      appendPreflightActionError(error, nullptr, rights[i].get());
    }
  }
  // hasFinishedDirectory is only called when some action was filed while this pair was being
  // compared.
  if (actionFiled()) hasFinishedDirectory(record.left.get(), record.right.get());
}

// The filters come before the pair is registered as hard-link correspondents: a destination item
// left alone may be out of date and must not become the model of other links.
void QarvNonIncrementalPreflight::preflightForTwoExisitingFiles(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  filter(left);
  filter(right);
  compareExistingPair(left, right);
}

void QarvNonIncrementalPreflight::compareExistingPair(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  // The pair is registered before comparing, so hard links among source items can later be matched
  // with links among destination items.
  QarvFSObjectInfoRegisterHardLinkCorrespondance(left, right);
  QarvCompareResult result = left->compareWith(right);
  switch (result) {
    case QarvCompareEqual:
    case QarvCompareLeftNewer:
    case QarvCompareRightNewer:
    case QarvCompareAttributesChanged:
      decide(pairDecision(result, left->isDirectory()), left, right);
      return;
    case QarvCompareFailed:
      appendPreflightActionError(QarvFSObjectError(QarvErrorCompareFailed, left), left, right);
      return;
    // Any other result is a conflict and is settled by whichever side still exists.
    default:
      handleConflict(left, right);
  }
}

void QarvNonIncrementalPreflight::preflightForFileOnlyExistingInSource(QarvFSObjectInfo* left,
                                                                      QarvFSObjectInfo* rightFolder) {
  filter(left);
  decideOnlyInSource(left, rightFolder);
}

void QarvNonIncrementalPreflight::decideOnlyInSource(QarvFSObjectInfo* left, QarvFSObjectInfo* rightFolder) {
  decide(left->isDirectory() ? Decision::directoryHasBeenCreatedInSource : Decision::fileHasBeenCreatedInSource, left,
         rightFolder);
}

void QarvNonIncrementalPreflight::preflightForFileOnlyExistingInDest(QarvFSObjectInfo* leftFolder,
                                                                    QarvFSObjectInfo* right) {
  // A destination item left out by the filters is never deleted nor replaced.
  filter(right);
  decide(right->isDirectory() ? Decision::directoryHasBeenCreatedInDest : Decision::fileHasBeenCreatedInDest,
         leftFolder, right);
}

// The source side wins when it exists. When neither side exists, nothing is decided.
void QarvNonIncrementalPreflight::handleConflict(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  if (left && left->exists())
    decide(left->isDirectory() ? Decision::directoryHasChangedInSource : Decision::fileHasChangedInSource, left, right);
  else if (right && right->exists())
    decide(right->isDirectory() ? Decision::directoryHasChangedInDest : Decision::fileHasChangedInDest, left, right);
}

void QarvNonIncrementalPreflight::decide(QarvPreflightDecision decision, QarvFSObjectInfo* left,
                                         QarvFSObjectInfo* right) {
  // The decision's numeric value is its row in the strategy's table; count only sizes the array.
  respond(strategyTable()[static_cast<std::size_t>(decision)], left, right);
}

void QarvNonIncrementalPreflight::respond(QarvPreflightResponse response, QarvFSObjectInfo* left,
                                          QarvFSObjectInfo* right) {
  switch (response) {
    case Response::none: return;
    case Response::copy: pushAction(QarvObjectActionCopyRightCreateNew(left, right)); return;
    case Response::overwrite: overwrite(left, right); return;
    case Response::attributes: pushAction(std::make_unique<QarvObjectActionCopyAttributesRight>(left, right)); return;
    case Response::newFolder: newFolder(left, right); return;
    case Response::deleteFile: pushAction(std::make_unique<QarvObjectActionDeleteRight>(right)); return;
    case Response::deleteFolder: deleteFolder(left, right); return;
    case Response::descend: pushFolderPair(left, right); return;
    // The attributes action is queued before the walk, so it precedes every action for the
    // folder's content.
    case Response::attributesDescend:
      pushAction(std::make_unique<QarvObjectActionCopyAttributesRight>(left, right));
      pushFolderPair(left, right);
      return;
  }
}

void QarvNonIncrementalPreflight::overwrite(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  // Replacing a destination folder by a source file removes the whole folder; a strategy that
  // deletes nothing reports the clash instead.
  if (!deletesInDestination() && right->isDirectory() && !left->isDirectory()) {
    appendPreflightActionError(QarvFSObjectError(QarvErrorConflictUnresolved, right), left, right);
    return;
  }
  pushAction(QarvObjectActionOverwriteRightCreateNew(left, right));
}

void QarvNonIncrementalPreflight::newFolder(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* rightParent) {
  // created usually does not exist on disk yet, so the walk below finds nothing on the right and
  // every source item in the folder comes out as created in the source.
  QarvFSObjectRef created = childOf(rightParent, leftFolder->getName());
  pushAction(std::make_unique<QarvObjectActionCreateDirRight>(leftFolder, rightParent, created.get()));
  pushFolderPair(leftFolder, created.get());
}

void QarvNonIncrementalPreflight::deleteFolder(QarvFSObjectInfo* leftParent, QarvFSObjectInfo* rightFolder) {
  // The source normally lacks this name, so the counterpart is an empty virtual folder and every
  // destination item inside comes out as deleted from the source.
  QarvFSObjectRef counterpart = childOf(leftParent, rightFolder->getName());
  auto deletion = std::make_unique<QarvObjectActionDeleteDirRight>(rightFolder);
  {
    // The deletion is recorded before it and the folder's walk are queued, so any failure found
    // during that walk can find it and keep the folder. The map holds a raw pointer; the queue
    // owns the action.
    std::lock_guard hold(folderDeletionsLock_);
    folderDeletions_[rightFolder] = deletion.get();
  }
  pushAction(std::move(deletion));
  pushFolderPair(counterpart.get(), rightFolder);
}

// Folders planned for deletion hold only items planned for deletion, so they form an unbroken
// chain up from the item.
void QarvNonIncrementalPreflight::keepFoldersHolding(const QarvFSObjectInfo* folder) {
  // The walk stops at the first folder without a planned deletion. Example: deletions planned for
  // d and d/e, and an item in d/e stays; e is kept and erased, then d, then the walk stops.
  // Erasing lets later calls from the same folder stop at once.
  std::lock_guard hold(folderDeletionsLock_);
  for (; folder; folder = folder->getParent()) {
    auto planned = folderDeletions_.find(folder);
    if (planned == folderDeletions_.end()) return;
    planned->second->keepFolder();
    folderDeletions_.erase(planned);
  }
}

void QarvNonIncrementalPreflight::pushFolderPair(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* rightFolder) {
  QarvFSObjectRef left = leftFolder ? QarvFSObjectRef::retain(leftFolder) : QarvFSObjectRef();
  QarvFSObjectRef right = rightFolder ? QarvFSObjectRef::retain(rightFolder) : QarvFSObjectRef();
  // A file the folder's attributes action will replace is walked as the folder it becomes.
  if (right && right->exists() && !right->isDirectory() && right->getParent())
    right = childOf(right->getParent(), right->getName());
  // A missing side takes the other side's name, so both records describe the same folder.
  if (!left) left = QarvVirtualEmptyFolderFSObject::create(right->getName(), nullptr);
  if (!right) right = QarvVirtualEmptyFolderFSObject::create(left->getName(), nullptr);
  pushContentOfDirectory(std::make_unique<BrowseFolderThreadQData>(std::move(left), std::move(right)));
}
