#include "QarvPreflightFSSync.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "PlistCodec.h"
#include "QarvHardLinkRegistry.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvObjectActionCopyAttributesLeft.h"
#include "QarvObjectActionCopyAttributesRight.h"
#include "QarvObjectActionCreateDirLeft.h"
#include "QarvObjectActionCreateDirRight.h"
#include "QarvObjectActionCreateNew.h"
#include "QarvObjectActionDeleteDirLeft.h"
#include "QarvObjectActionDeleteDirRight.h"
#include "QarvObjectActionMoveLeft.h"
#include "QarvObjectActionMoveRight.h"
#include "QarvObjectActionUnknown.h"
#include "QarvObjectActionUpdateDirectoryDatabase.h"
#include "QarvPendingDeletionMarks.h"

namespace {

using Decision = QarvPreflightDecision;

// A content date within this many seconds of the record's is the recorded one.
constexpr double kSameAsRecord = 1.0;

bool exists(QarvFSObjectInfo* item) { return item && item->exists(); }

bool notAfter(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

// Files that desktops write for themselves: not worth a question, the newer one is kept.
bool isSettledByDate(const std::string& name) {
  return name == ".DS_Store" || name == ".directory" || name.starts_with("._");
}

bool deletesOnLeft(std::int32_t code) {
  return code == QarvConflictAnswer::kDestinationThisOne || code == QarvConflictAnswer::kDestinationForAll;
}

bool deletesOnRight(std::int32_t code) {
  return code == QarvConflictAnswer::kSourceThisOne || code == QarvConflictAnswer::kSourceForAll;
}

bool leavesUndecided(std::int32_t code) {
  return code == QarvConflictAnswer::kUndecided || code == QarvConflictAnswer::kDecideLater;
}

}  // namespace

QarvPreflightFSSync::QarvPreflightFSSync(QarvFSObjectInfo* source, QarvFSObjectInfo* destination,
                                         QarvPreflightContext& context, bool doNotDeleteAnything)
    : QarvNonIncrementalPreflight(source, destination, context), doNotDeleteAnything_(doNotDeleteAnything) {
  // Items flow both ways, so the destination must be able to feed the source as well.
  if (!destination->isValidForSourceWithDestination(source, *this))
    throw QarvFSObjectError(QarvErrorOperationFailed, destination);
}

QarvPreflightFSSync::~QarvPreflightFSSync() {
  // The workers use the tables: they stop before the tables go. Held actions never filed give
  // back their pending-deletion marks.
  stopThreads();
  for (Table* table : {&pendingDeletes_, &pendingFolderDeletes_, &pendingCreates_, &pendingFolderCreates_})
    cancelHeld(*table);
  for (auto& check : removalChecks_) cancelChecks(*check);
  for (Held& held : folderRemovals_) held.action->cancel();
}

// decide() answers every decision itself; the table is never read.
const QarvPreflightStrategyTable& QarvPreflightFSSync::strategyTable() const {
  static constexpr QarvPreflightStrategyTable kNone{};
  return kNone;
}

// --- the walk ----------------------------------------------------------------------------------

void QarvPreflightFSSync::requireUsableName(QarvFSObjectInfo* item) {
  if (!PlistCodec::isValidText(item->getName())) throw QarvFSObjectError(QarvErrorCompareFailed, item);
}

void QarvPreflightFSSync::preflightForTwoExisitingFiles(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  requireUsableName(left);
  filter(left);
  filter(right);
  QarvFSObjectInfoRegisterHardLinkCorrespondance(left, right);
  QarvSyncRecord found = records_.getForDirectory(left, right);
  // A name without a record gets one when the folder pair's database is rewritten.
  if (!found.record) raiseActionFiled();
  decidePair(left, right, found.record ? &*found.record : nullptr);
}

void QarvPreflightFSSync::decidePair(QarvFSObjectInfo* left, QarvFSObjectInfo* right, const QarvDBInfo* record) {
  QarvRecordedAttributes recorded;
  if (record) recorded = record->recordedAttributes();
  const bool folder = left->isDirectory();
  const QarvCompareResult result = left->compareWithDatabase(right, record ? &recorded : nullptr);
  if (decideByDates(result, left, right)) return;
  switch (result) {
    case QarvCompareLeftAttributesChanged:
      decide(folder ? Decision::attributesOfDirectoryHasChangedInSource : Decision::attributesOfFileHasChangedInSource,
             left, right);
      return;
    case QarvCompareRightAttributesChanged:
      decide(folder ? Decision::attributesOfDirectoryHasChangedInDest : Decision::attributesOfFileHasChangedInDest,
             left, right);
      return;
    case QarvCompareFailed:
      appendPreflightActionError(QarvFSObjectError(QarvErrorCompareFailed, left), left, right);
      return;
    default:
      // Two folders are walked whatever their dates say; only the desktop's own files are settled
      // by date without a question.
      if ((folder && right->isDirectory()) || isSettledByDate(left->getName()))
        compareWithoutUsingDB(left, right);
      else
        handleConflict(left, right);
  }
}

void QarvPreflightFSSync::preflightForFileOnlyExistingInSource(QarvFSObjectInfo* left, QarvFSObjectInfo* rightFolder) {
  requireUsableName(left);
  filter(left);
  QarvFSObjectRef counterpart = childOf(rightFolder, left->getName());
  compareItemsUsingDB(left, counterpart.get());
}

void QarvPreflightFSSync::preflightForFileOnlyExistingInDest(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* right) {
  requireUsableName(right);
  filter(right);
  QarvFSObjectRef counterpart = childOf(leftFolder, right->getName());
  compareItemsUsingDB(counterpart.get(), right);
}

void QarvPreflightFSSync::compareItemsUsingDB(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  const bool onLeft = exists(left);
  QarvFSObjectInfo* item = onLeft ? left : right;
  if (RemovalCheck* check = checkHolding(item)) {
    checkItemToRemove(*check, left, right);
    return;
  }
  if (foldersBeingCopied_.contains(item->getParent())) {
    itemIsNew(left, right, onLeft);
    return;
  }
  QarvSyncRecord found = records_.getForDirectory(left, right);
  // No record, or one written while the item was on this side only (its copy never got across):
  // the item is new here.
  if (!found.record || vanishedNode(*found.record, onLeft) == 0) {
    itemIsNew(left, right, onLeft);
    return;
  }
  if (isUnchangedSince(item, *found.record, found.lastSynchronised))
    appendPendingDeleteAction(left, right, onLeft);
  else
    handleConflict(left, right);
}

std::uint32_t QarvPreflightFSSync::vanishedNode(const QarvDBInfo& record, bool existsOnLeft) {
  return record.u32(existsOnLeft ? QarvDBInfo::kRightNode : QarvDBInfo::kLeftNode);
}

QarvPreflightFSSync::Key QarvPreflightFSSync::vanishedKey(const QarvDBInfo& record, bool existsOnLeft) const {
  QarvFSObjectInfo* root = existsOnLeft ? destination() : source();
  return {root->hardLinkIdentifier().device, vanishedNode(record, existsOnLeft)};
}

QarvPreflightFSSync::Key QarvPreflightFSSync::keyOf(QarvFSObjectInfo* item) {
  const QarvHardLinkIdentifier id = item->hardLinkIdentifier();
  return {id.device, id.node & 0xFFFFFFFFu};
}

// Folders count as unchanged whatever their dates: their content is checked item by item before
// any of it is deleted.
bool QarvPreflightFSSync::isUnchangedSince(QarvFSObjectInfo* item, const QarvDBInfo& record,
                                           const timespec& lastSynchronised) {
  const bool recordedFolder = S_ISDIR(record.u16(QarvDBInfo::kMode));
  if (recordedFolder != item->isDirectory()) return false;
  if (item->isDirectory()) return true;
  std::optional<PlistDate> date = item->copyModificationDate();
  if (!date || std::fabs(date->sinceReference - record.absoluteDate(QarvDBInfo::kContentDate)) >= kSameAsRecord)
    return false;
  if (item->dataForkSize() != record.u64(QarvDBInfo::kDataLogicalSize)) return false;
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(item);
  return !local || notAfter(local->getItemInfo().changeTime, lastSynchronised);
}

bool QarvPreflightFSSync::isUntouchedSince(QarvFSObjectInfo* item, const timespec& moment) {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(item);
  if (!local) return false;
  const QarvLocalItemInfo& info = local->getItemInfo();
  return notAfter(info.changeTime, moment) && notAfter(info.modificationTime, moment);
}

// --- decisions ---------------------------------------------------------------------------------

void QarvPreflightFSSync::decide(QarvPreflightDecision decision, QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  switch (decision) {
    case Decision::fileHasBeenDeletedFromSource:
    case Decision::directoryHasBeenDeletedFromSource: {
      QarvFSObjectRef counterpart = childOf(left, right->getName());
      appendPendingDeleteAction(counterpart.get(), right, false);
      return;
    }
    case Decision::fileHasBeenDeletedFromDest:
    case Decision::directoryHasBeenDeletedFromDest: {
      QarvFSObjectRef counterpart = childOf(right, left->getName());
      appendPendingDeleteAction(left, counterpart.get(), true);
      return;
    }
    case Decision::fileHasBeenCreatedInSource:
    case Decision::directoryHasBeenCreatedInSource: {
      QarvFSObjectRef counterpart = childOf(right, left->getName());
      appendPendingCreateAction(left, counterpart.get(), false);
      return;
    }
    case Decision::fileHasBeenCreatedInDest:
    case Decision::directoryHasBeenCreatedInDest: {
      QarvFSObjectRef counterpart = childOf(left, right->getName());
      appendPendingCreateAction(counterpart.get(), right, true);
      return;
    }
    case Decision::fileHasntBeenChanged:
      return;
    case Decision::directoryHasntBeenChanged:
      pushFolderPair(left, right);
      return;
    case Decision::fileHasChangedInSource:
    case Decision::directoryHasChangedInSource:
      // A folder replacing a file is created in its place (the file is removed first).
      if (left->isDirectory() && !right->isDirectory()) {
        QarvFSObjectRef folder = childOf(right->getParent(), left->getName());
        pushAction(std::make_unique<QarvObjectActionCreateDirRight>(left, right->getParent(), folder.get()));
        pushFolderPair(left, folder.get());
      } else if (left->isDirectory()) {
        pushAction(std::make_unique<QarvObjectActionCopyAttributesRight>(left, right));
        pushFolderPair(left, right);
      } else {
        pushAction(QarvObjectActionOverwriteRightCreateNew(left, right));
      }
      return;
    case Decision::fileHasChangedInDest:
    case Decision::directoryHasChangedInDest:
      if (right->isDirectory() && !left->isDirectory()) {
        QarvFSObjectRef folder = childOf(left->getParent(), right->getName());
        pushAction(std::make_unique<QarvObjectActionCreateDirLeft>(left->getParent(), right, folder.get()));
        pushFolderPair(folder.get(), right);
      } else if (right->isDirectory()) {
        pushAction(std::make_unique<QarvObjectActionCopyAttributesLeft>(left, right));
        pushFolderPair(left, right);
      } else {
        pushAction(QarvObjectActionOverwriteLeftCreateNew(left, right));
      }
      return;
    case Decision::attributesOfFileHasChangedInSource:
      pushAction(std::make_unique<QarvObjectActionCopyAttributesRight>(left, right));
      return;
    case Decision::attributesOfFileHasChangedInDest:
      pushAction(std::make_unique<QarvObjectActionCopyAttributesLeft>(left, right));
      return;
    case Decision::attributesOfDirectoryHasChangedInSource:
      pushAction(std::make_unique<QarvObjectActionCopyAttributesRight>(left, right));
      pushFolderPair(left, right);
      return;
    case Decision::attributesOfDirectoryHasChangedInDest:
      pushAction(std::make_unique<QarvObjectActionCopyAttributesLeft>(left, right));
      pushFolderPair(left, right);
      return;
    case Decision::attributesOfFileHasChanged:
      askAboutAttributes(left, right, false);
      return;
    case Decision::attributesOfDirectoryHasChanged:
      askAboutAttributes(left, right, true);
      return;
    case Decision::count:
      return;
  }
}

// Whatever the answer, a folder's content is still compared.
void QarvPreflightFSSync::askAboutAttributes(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool folder) {
  const std::int32_t code = ask(left, right).code;
  if (deletesOnRight(code)) {
    decide(folder ? Decision::attributesOfDirectoryHasChangedInSource : Decision::attributesOfFileHasChangedInSource,
           left, right);
    return;
  }
  if (deletesOnLeft(code)) {
    decide(folder ? Decision::attributesOfDirectoryHasChangedInDest : Decision::attributesOfFileHasChangedInDest,
           left, right);
    return;
  }
  if (leavesUndecided(code)) pushAction(std::make_unique<QarvObjectActionUnknown>(left, right, std::nullopt));
  if (folder) pushFolderPair(left, right);
}

QarvConflictAnswer QarvPreflightFSSync::ask(QarvFSObjectInfo* left, QarvFSObjectInfo* right) const {
  if (!context().askConflict) return {};
  return context().askConflict(left, right);
}

void QarvPreflightFSSync::handleConflict(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  if (exists(left) && exists(right))
    forceHandleConflict(left, right);
  else
    appendPendingConflictsAction(left, right);
}

void QarvPreflightFSSync::forceHandleConflict(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  const bool onLeft = exists(left), onRight = exists(right);
  if (!onLeft && !onRight) return;
  const bool oneSided = onLeft != onRight;
  if (oneSided && doNotDeleteAnything_) {
    itemIsNew(left, right, onLeft);
    return;
  }
  const QarvConflictAnswer answer = ask(left, right);
  const std::int32_t code = answer.code;
  if (leavesUndecided(code)) {
    pushAction(std::make_unique<QarvObjectActionUnknown>(
        left, right, QarvFSObjectError(QarvErrorConflictUnresolved, onLeft ? left : right)));
    return;
  }
  if (!oneSided) {
    if (deletesOnRight(code))
      decide(left->isDirectory() ? Decision::directoryHasChangedInSource : Decision::fileHasChangedInSource, left,
             right);
    else if (deletesOnLeft(code))
      decide(right->isDirectory() ? Decision::directoryHasChangedInDest : Decision::fileHasChangedInDest, left, right);
    else if (code == QarvConflictAnswer::kOlderForAll || code == QarvConflictAnswer::kNewerForAll)
      compareWithoutUsingDB(left, right, code == QarvConflictAnswer::kOlderForAll);
    return;
  }
  // One side changed the item, the other deleted it. Only the user's own answer in this run
  // deletes it; any other answer (a preset, nobody answering, the dates) copies it back.
  const bool deletes = onLeft ? deletesOnLeft(code) : deletesOnRight(code);
  const bool known = code > QarvConflictAnswer::kUndecided && code <= QarvConflictAnswer::kNewerForAll;
  if (deletes && answer.userChose)
    appendPendingDeleteAction(left, right, onLeft, true);
  else if (known)
    itemIsNew(left, right, onLeft);
}

void QarvPreflightFSSync::compareWithoutUsingDB(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool olderWins) {
  QarvCompareResult result = left->compareWith(right);
  if (olderWins && (result == QarvCompareLeftNewer || result == QarvCompareRightNewer))
    result = QarvCompareResultSwapped(result);
  if (!decideByDates(result, left, right))
    appendPreflightActionError(QarvFSObjectError(QarvErrorCompareFailed, left), left, right);
}

bool QarvPreflightFSSync::decideByDates(QarvCompareResult result, QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  const bool folder = left->isDirectory();
  switch (result) {
    case QarvCompareEqual:
      decide(folder ? Decision::directoryHasntBeenChanged : Decision::fileHasntBeenChanged, left, right);
      return true;
    case QarvCompareLeftNewer:
      decide(folder ? Decision::directoryHasChangedInSource : Decision::fileHasChangedInSource, left, right);
      return true;
    case QarvCompareRightNewer:
      decide(folder ? Decision::directoryHasChangedInDest : Decision::fileHasChangedInDest, left, right);
      return true;
    case QarvCompareAttributesChanged:
      decide(folder ? Decision::attributesOfDirectoryHasChanged : Decision::attributesOfFileHasChanged, left, right);
      return true;
    default:
      return false;
  }
}

void QarvPreflightFSSync::appendPreflightActionError(const QarvCopyObjectException& error, QarvFSObjectInfo* left,
                                                     QarvFSObjectInfo* right) {
  if (error.isFatal()) throw error;
  // What the system leaves out of every run (this system's own files) is not reported.
  if (error.getQarvErrorCode() == QarvErrorExcludedBySystem) return;
  // Something in a folder being checked for deletion stays: so does the folder.
  for (QarvFSObjectInfo* item : {left, right})
    if (RemovalCheck* check = checkHolding(item)) markChanged(check);
  pushAction(std::make_unique<QarvObjectActionUnknown>(left, right, error));
}

void QarvPreflightFSSync::hasFinishedDirectory(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  QarvPendingDeletionMarks& marks = QarvPendingDeletionMarks::shared();
  if (marks.isMarked(left) || marks.isMarked(right)) return;
  pushAction(std::make_unique<QarvObjectActionUpdateDirectoryDatabase>(left, right));
}

// --- held work ---------------------------------------------------------------------------------

std::unique_ptr<QarvObjectAction> QarvPreflightFSSync::copyAcross(QarvFSObjectInfo* left, QarvFSObjectInfo* right,
                                                                  bool onLeft) {
  if (onLeft) {
    if (left->isDirectory())
      return std::make_unique<QarvObjectActionCreateDirRight>(left, right->getParent(), right);
    return QarvObjectActionCopyRightCreateNew(left, right->getParent());
  }
  if (right->isDirectory()) return std::make_unique<QarvObjectActionCreateDirLeft>(left->getParent(), right, left);
  return QarvObjectActionCopyLeftCreateNew(left->getParent(), right);
}

std::unique_ptr<QarvObjectAction> QarvPreflightFSSync::deleteAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right,
                                                                    bool onLeft) {
  if (onLeft) {
    if (left->isDirectory()) return std::make_unique<QarvObjectActionDeleteDirLeft>(left);
    return std::make_unique<QarvObjectActionDeleteLeft>(left);
  }
  if (right->isDirectory()) return std::make_unique<QarvObjectActionDeleteDirRight>(right);
  return std::make_unique<QarvObjectActionDeleteRight>(right);
}

void QarvPreflightFSSync::appendPendingDeleteAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool toLeft,
                                                    bool confirmed) {
  raiseActionFiled();
  QarvFSObjectInfo* item = toLeft ? left : right;
  Held held{nullptr, QarvFSObjectRef::retain(left), QarvFSObjectRef::retain(right), std::nullopt, {}, toLeft,
            confirmed};
  if (doNotDeleteAnything_) {
    held.action = copyAcross(left, right, toLeft);
    if (item->isDirectory())
      fileFolderCopy(std::move(held));
    else
      pushAction(std::move(held.action));
    return;
  }
  held.action = deleteAction(left, right, toLeft);
  QarvSyncRecord found = records_.getForDirectory(left, right);
  held.record = found.record;
  held.lastSynchronised = found.lastSynchronised;
  if (found.record && vanishedNode(*found.record, toLeft) != 0) {
    const Key key = vanishedKey(*found.record, toLeft);
    (item->isDirectory() ? pendingFolderDeletes_ : pendingDeletes_).emplace(key, std::move(held));
    freshKeys_.push_back(key);
    return;
  }
  // Nothing to match a move with: only a deletion the user chose comes here.
  if (item->isDirectory())
    startRemovalCheck(std::move(held), nullptr);
  else
    pushAction(std::move(held.action));
}

void QarvPreflightFSSync::appendPendingCreateAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right, bool toLeft) {
  raiseActionFiled();
  const bool onLeft = !toLeft;
  QarvFSObjectInfo* item = onLeft ? left : right;
  Held held{copyAcross(left, right, onLeft), QarvFSObjectRef::retain(left), QarvFSObjectRef::retain(right),
            std::nullopt, {}, onLeft, false};
  QarvSyncRecord found = records_.getForDirectory(left, right);
  // An item the other side had at the last synchronisation is copied back (a conflict's answer),
  // never taken for the new place of a moved item.
  if (found.record && vanishedNode(*found.record, onLeft) != 0) {
    if (item->isDirectory())
      fileFolderCopy(std::move(held));
    else
      pushAction(std::move(held.action));
    return;
  }
  const Key key = keyOf(item);
  (item->isDirectory() ? pendingFolderCreates_ : pendingCreates_).emplace(key, std::move(held));
  freshKeys_.push_back(key);
}

void QarvPreflightFSSync::appendPendingConflictsAction(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  raiseActionFiled();
  const bool onLeft = exists(left);
  QarvSyncRecord found = records_.getForDirectory(left, right);
  if (!found.record || vanishedNode(*found.record, onLeft) == 0) {
    forceHandleConflict(left, right);
    return;
  }
  const Key key = vanishedKey(*found.record, onLeft);
  pendingConflicts_.emplace(key, Held{std::make_unique<QarvObjectActionUnknown>(left, right, std::nullopt),
                                      QarvFSObjectRef::retain(left), QarvFSObjectRef::retain(right), found.record,
                                      found.lastSynchronised, onLeft, false});
  freshKeys_.push_back(key);
}

void QarvPreflightFSSync::fileFolderCopy(Held held) {
  QarvFSObjectRef& item = held.onLeft ? held.left : held.right;
  if (foldersBeingCopied_.insert(item.get()).second) foldersBeingCopiedHeld_.push_back(item);
  pushAction(std::move(held.action));
  pushFolderPair(held.left.get(), held.right.get());
}

void QarvPreflightFSSync::cancelHeld(Table& table) {
  for (auto& [key, held] : table) held.action->cancel();
  table.clear();
}

// --- folders to delete -------------------------------------------------------------------------

QarvPreflightFSSync::RemovalCheck* QarvPreflightFSSync::checkHolding(QarvFSObjectInfo* item) const {
  if (!item || !item->getParent()) return nullptr;
  auto found = checkedFolders_.find(item->getParent());
  return found == checkedFolders_.end() ? nullptr : found->second;
}

void QarvPreflightFSSync::startRemovalCheck(Held held, RemovalCheck* parent) {
  auto check = std::make_unique<RemovalCheck>();
  check->folder = held.onLeft ? held.left : held.right;
  check->parent = parent;
  check->deletion = std::move(held);
  checkedFolders_[check->folder.get()] = check.get();
  pushFolderPair(check->deletion.left.get(), check->deletion.right.get());
  if (parent)
    parent->subfolders.push_back(std::move(check));
  else
    removalChecks_.push_back(std::move(check));
}

// An item inside a folder to delete may go only when it is as the last synchronisation left it.
// Where the folder's database went with the folder on the other side, nothing about the item may
// have changed since that synchronisation.
void QarvPreflightFSSync::checkItemToRemove(RemovalCheck& check, QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  const bool onLeft = exists(left);
  QarvFSObjectInfo* item = onLeft ? left : right;
  QarvSyncRecord found = records_.getForDirectory(left, right);
  const timespec lastSynchronised =
      found.databasePresent ? found.lastSynchronised : check.deletion.lastSynchronised;
  bool unchanged;
  if (found.record)
    unchanged = vanishedNode(*found.record, onLeft) != 0 && isUnchangedSince(item, *found.record, lastSynchronised);
  else if (found.databasePresent)
    unchanged = false;  // new since the last synchronisation
  else
    unchanged = item->isDirectory() || isUntouchedSince(item, lastSynchronised);
  // A changed item makes the folder's deletion a question; its deletion is kept for the answer
  // that deletes the folder all the same.
  if (!unchanged) markChanged(&check);
  Held held{deleteAction(left, right, onLeft), QarvFSObjectRef::retain(left), QarvFSObjectRef::retain(right),
            found.record, lastSynchronised, onLeft, check.deletion.confirmed};
  if (item->isDirectory())
    startRemovalCheck(std::move(held), &check);
  else
    check.fileDeletions.push_back(std::move(held));
}

void QarvPreflightFSSync::markChanged(RemovalCheck* check) {
  for (; check; check = check->parent) check->changed = true;
}

// The whole content of a checked folder has been compared. Unchanged (or the user's own choice
// to delete it): its deletions join the others. Otherwise the deletion conflicts with what changed
// inside: the user is asked, and unless they choose to delete it in this run the folder stays and
// is copied back whole, or stays undecided.
void QarvPreflightFSSync::settleRemovalCheck(std::unique_ptr<RemovalCheck> check) {
  forgetCheckedFolders(*check);
  Held& deletion = check->deletion;
  if (check->changed && !deletion.confirmed) {
    const QarvConflictAnswer answer = ask(deletion.left.get(), deletion.right.get());
    const bool deletes = deletion.onLeft ? deletesOnLeft(answer.code) : deletesOnRight(answer.code);
    if (!(deletes && answer.userChose)) {
      cancelChecks(*check);
      QarvFSObjectInfo* folder = check->folder.get();
      if (leavesUndecided(answer.code)) {
        pushAction(std::make_unique<QarvObjectActionUnknown>(deletion.left.get(), deletion.right.get(),
                                                             QarvFSObjectError(QarvErrorConflictUnresolved, folder)));
        return;
      }
      Held copy{copyAcross(deletion.left.get(), deletion.right.get(), deletion.onLeft), deletion.left, deletion.right,
                deletion.record, deletion.lastSynchronised, deletion.onLeft, false};
      fileFolderCopy(std::move(copy));
      return;
    }
  }
  collectRemovals(*check);
}

// Files into the tables, so that a file moved out of the folder is still found as a move. The
// folders are removed after the moves (a move out of them would otherwise find them gone, or make
// their removal fail), and are filed after their parents, so the queue (last in, first out for
// folder updates) removes the deepest first and each before its parent's database is rewritten.
void QarvPreflightFSSync::collectRemovals(RemovalCheck& check) {
  for (Held& file : check.fileDeletions) {
    const Key key = file.record ? vanishedKey(*file.record, file.onLeft) : Key{};
    if (key.node != 0) freshKeys_.push_back(key);
    pendingDeletes_.emplace(key, std::move(file));
  }
  folderRemovals_.push_back(std::move(check.deletion));
  for (auto& sub : check.subfolders) collectRemovals(*sub);
}

void QarvPreflightFSSync::cancelChecks(RemovalCheck& check) {
  if (check.deletion.action) check.deletion.action->cancel();
  for (Held& file : check.fileDeletions) file.action->cancel();
  for (auto& sub : check.subfolders) cancelChecks(*sub);
}

void QarvPreflightFSSync::forgetCheckedFolders(const RemovalCheck& check) {
  checkedFolders_.erase(check.folder.get());
  for (const auto& sub : check.subfolders) forgetCheckedFolders(*sub);
}

// --- the end of the walk -----------------------------------------------------------------------

// Each step works through one table whole and answers false when it queued work (or may have held
// more); the walk then runs dry again before the next call. Held items are visited once each, in
// key order within a table.
bool QarvPreflightFSSync::shouldFinishPreflightFolderQ() {
  if (!removalChecks_.empty()) {
    std::vector<std::unique_ptr<RemovalCheck>> checks = std::move(removalChecks_);
    removalChecks_.clear();
    for (auto& check : checks) settleRemovalCheck(std::move(check));
    return false;
  }
  if (makeMoves()) return false;
  if (fileNewFolders()) return false;
  if (startFolderDeletions()) return false;
  if (settleConflicts()) return false;
  fileRest();
  return true;
}

bool QarvPreflightFSSync::makeMoves() {
  std::sort(freshKeys_.begin(), freshKeys_.end());
  freshKeys_.erase(std::unique(freshKeys_.begin(), freshKeys_.end()), freshKeys_.end());
  std::vector<Key> keys = std::move(freshKeys_);
  freshKeys_.clear();
  bool moved = false;
  for (const Key& key : keys) {
    if (key.node == 0) continue;
    while (matchMove(pendingFolderCreates_, key) || matchMove(pendingCreates_, key)) moved = true;
  }
  return moved;
}

bool QarvPreflightFSSync::matchMove(Table& creations, const Key& key) {
  auto [first, last] = creations.equal_range(key);
  for (auto created = first; created != last; ++created) {
    Held& creation = created->second;
    QarvFSObjectInfo* item = creation.onLeft ? creation.left.get() : creation.right.get();
    for (Table* vanished : {&pendingDeletes_, &pendingFolderDeletes_, &pendingConflicts_}) {
      auto [from, to] = vanished->equal_range(key);
      for (auto gone = from; gone != to; ++gone) {
        // The vanished item is missing on the side where the new one appeared.
        if (gone->second.onLeft == creation.onLeft || !isSameItem(item, gone->second)) continue;
        Held vanishedHeld = std::move(gone->second);
        Held createdHeld = std::move(creation);
        vanished->erase(gone);
        creations.erase(created);
        moveFile(std::move(vanishedHeld), std::move(createdHeld));
        return true;
      }
    }
  }
  return false;
}

// A freed node is soon given to a new item: the node alone does not make a move. The new item
// must also be of the vanished one's kind, size and content date.
bool QarvPreflightFSSync::isSameItem(QarvFSObjectInfo* created, const Held& vanished) const {
  if (!vanished.record) return false;
  const QarvDBInfo& record = *vanished.record;
  if (S_ISDIR(record.u16(QarvDBInfo::kMode)) != created->isDirectory()) return false;
  if (!created->isDirectory() && created->dataForkSize() != record.u64(QarvDBInfo::kDataLogicalSize)) return false;
  std::optional<PlistDate> date = created->copyModificationDate();
  return date && std::fabs(date->sinceReference - record.absoluteDate(QarvDBInfo::kContentDate)) < kSameAsRecord;
}

// The item moved on one side is moved the same way on the other, then compared with its new
// counterpart, so that a change made on the other side meanwhile is synchronised too.
void QarvPreflightFSSync::moveFile(Held vanished, Held created) {
  created.action->cancel();
  vanished.action->cancel();
  QarvFSObjectInfo* left;
  QarvFSObjectInfo* right;
  if (created.onLeft) {
    left = created.left.get();
    right = vanished.right.get();
    QarvFSObjectRef place = childOf(created.right->getParent(), left->getName());
    pushAction(std::make_unique<QarvObjectActionMoveRight>(right, place.get()));
  } else {
    left = vanished.left.get();
    right = created.right.get();
    QarvFSObjectRef place = childOf(created.left->getParent(), right->getName());
    pushAction(std::make_unique<QarvObjectActionMoveLeft>(left, place.get()));
  }
  try {
    QarvFSObjectInfoRegisterHardLinkCorrespondance(left, right);
    decidePair(left, right, vanished.record ? &*vanished.record : nullptr);
  } catch (const QarvCopyObjectException& error) {
    appendPreflightActionError(error, left, right);
  }
}

bool QarvPreflightFSSync::fileNewFolders() {
  if (pendingFolderCreates_.empty()) return false;
  Table folders = std::move(pendingFolderCreates_);
  pendingFolderCreates_.clear();
  for (auto& [key, held] : folders) fileFolderCopy(std::move(held));
  return true;
}

bool QarvPreflightFSSync::startFolderDeletions() {
  if (pendingFolderDeletes_.empty()) return false;
  Table folders = std::move(pendingFolderDeletes_);
  pendingFolderDeletes_.clear();
  for (auto& [key, held] : folders) startRemovalCheck(std::move(held), nullptr);
  return true;
}

bool QarvPreflightFSSync::settleConflicts() {
  if (pendingConflicts_.empty()) return false;
  Table conflicts = std::move(pendingConflicts_);
  pendingConflicts_.clear();
  for (auto& [key, held] : conflicts) {
    try {
      forceHandleConflict(held.left.get(), held.right.get());
    } catch (const QarvCopyObjectException& error) {
      appendPreflightActionError(error, held.left.get(), held.right.get());
    }
  }
  return true;
}

void QarvPreflightFSSync::fileRest() {
  for (auto& [key, held] : pendingDeletes_) pushAction(std::move(held.action));
  pendingDeletes_.clear();
  for (Held& held : folderRemovals_) {
    if (auto* right = dynamic_cast<QarvObjectActionDeleteDirRight*>(held.action.get())) right->deleteAfterMoves();
    if (auto* left = dynamic_cast<QarvObjectActionDeleteDirLeft*>(held.action.get())) left->deleteAfterMoves();
    pushAction(std::move(held.action));
  }
  folderRemovals_.clear();
  for (auto& [key, held] : pendingCreates_) pushAction(std::move(held.action));
  pendingCreates_.clear();
}
