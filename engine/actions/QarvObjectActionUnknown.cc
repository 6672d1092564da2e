/*
 * Stands for an item pair that the comparison could not settle, or for which it reported an error.
 * On first request it builds the actions that could resolve the pair, chosen by which sides exist
 * and their kinds, and the selected tag picks one of them. Run then delegates to that choice. With
 * no choice it rethrows the reported error, or a comparison failure. The preview lists a planned
 * entry and then each candidate tagged by position, which is the same numbering trueAction() reads
 * back, and only a chosen action that counts is included in the statistics.
 */
#include "QarvObjectActionUnknown.h"

#include "QarvObjectActionCopyAttributesLeft.h"
#include "QarvObjectActionCopyAttributesRight.h"
#include "QarvObjectActionCreateNew.h"
#include "QarvObjectActionDeleteDirLeft.h"
#include "QarvObjectActionDeleteDirRight.h"

namespace {

// Error numbers of items left out on purpose (by the filters, a cancellation or the built-in
// exclusions): not counted as errors.
bool isIgnoredItemNumber(QarvErrorNumber number) { return number >= 13000 && number <= 13002; }

// Picks a folder or a file deletion from the item's kind, so the same call covers both.
std::unique_ptr<QarvObjectAction> deleteLeft(QarvFSObjectInfo* item) {
  if (item->isDirectory()) return std::make_unique<QarvObjectActionDeleteDirLeft>(item);
  return std::make_unique<QarvObjectActionDeleteLeft>(item);
}

std::unique_ptr<QarvObjectAction> deleteRight(QarvFSObjectInfo* item) {
  if (item->isDirectory()) return std::make_unique<QarvObjectActionDeleteDirRight>(item);
  return std::make_unique<QarvObjectActionDeleteRight>(item);
}

}  // namespace

// The error kept here is the one run() reports when no action has been chosen.
QarvObjectActionUnknown::QarvObjectActionUnknown(QarvFSObjectInfo* left, QarvFSObjectInfo* right,
                                                 std::optional<QarvCopyObjectException> error)
    : QarvObjectAction(left, right), reportedError_(std::move(error)) {
  // A fatal error ends the run; it is never turned into an item to report.
  if (reportedError_ && reportedError_->isFatal()) throw *reportedError_;
}

QarvObjectActionUnknown::~QarvObjectActionUnknown() = default;

// Candidates are tagged from 1 in list order, so a tag maps to index tag − 1. With two candidates,
// tag 2 selects the second, and a tag past the end or at or below the planned tag gives no action.
QarvObjectAction* QarvObjectActionUnknown::trueAction() const {
  const std::int16_t tag = getSelectedTag();
  if (tag <= kPlannedTag) return nullptr;
  const auto& possible = possibleActions();
  const auto index = static_cast<std::size_t>(tag - 1);
  return index < possible.size() ? possible[index].get() : nullptr;
}

int QarvObjectActionUnknown::getTypeId() const {
  QarvObjectAction* chosen = trueAction();
  return chosen ? chosen->getTypeId() : QarvActionTypeUnknownUnresolved;
}

std::string QarvObjectActionUnknown::copyDisplayedMessage() const {
  QarvObjectAction* chosen = trueAction();
  return chosen ? chosen->copyDisplayedMessage() : "Unknown action (conflict) between \"%@\" and \"%@\"";
}

bool QarvObjectActionUnknown::shouldCountInStats() const {
  QarvObjectAction* chosen = trueAction();
  return chosen && chosen->shouldCountInStats();
}

bool QarvObjectActionUnknown::reportsIgnoredItem() const {
  return reportedError_ && isIgnoredItemNumber(reportedError_->getQarvErrorCode());
}

std::string QarvObjectActionUnknown::getActionAttributedStringFileName() const {
  if (reportsIgnoredItem()) return "IgnoreException";
  if (reportedError_ && reportedError_->getQarvErrorCode() == QarvErrorConflictUnresolved) return "Conflict";
  return "IgnoreError";
}

// Guesses the kind from which sides exist. No left gives a copy to the right, and no right object
// a copy to the left. A right object that does not exist also gives a copy to the right. With both
// present, it is an update on the left if the left exists, and a copy to the left otherwise.
std::optional<QvActionCounter> QarvObjectActionUnknown::itemToUpdateForActionCountByKind() const {
  if (reportsIgnoredItem()) return std::nullopt;
  QarvFSObjectInfo* left = getInfoLeft();
  QarvFSObjectInfo* right = getInfoRight();
  if (!left) return QvActionCounter::CopiesToRight;
  if (!right) return QvActionCounter::CopiesToLeft;
  if (!right->exists()) return QvActionCounter::CopiesToRight;
  return left->exists() ? QvActionCounter::UpdatesOnLeft : QvActionCounter::CopiesToLeft;
}

// The planned entry is the first in "OtherPossibleActions", so each candidate's tag, taken as the
// array size before it is added, starts at 1. This matches trueAction()'s tag − 1 index.
PlistDict QarvObjectActionUnknown::copyPreviewPropertyListValue() const {
  PlistDict dict = copyPropertyListValue();
  dict["AttrStringFileName"] = getActionAttributedStringFileName();
  PlistDict planned = dict;
  planned["tag"] = static_cast<std::int32_t>(kPlannedTag);
  PlistArray others{std::move(planned)};
  for (const auto& action : possibleActions()) {
    PlistDict choice = action->copyPreviewPropertyListValue();
    choice["tag"] = static_cast<std::int32_t>(others.size());
    others.push_back(std::move(choice));
  }
  dict["OtherPossibleActions"] = std::move(others);
  dict["realIndex"] = static_cast<std::int64_t>(getRealIndex());
  return dict;
}

// The previous error is cleared first, so a rerun reports only its own outcome. The chosen action
// runs through internalRun() under this action's supervisor, which files a non-fatal failure on
// this action, while a fatal one ends the run.
void QarvObjectActionUnknown::run() {
  QarvObjectAction* chosen = trueAction();
  setError(std::nullopt);
  try {
    if (!chosen) return internalRun();
    chosen->setSupervisor(supervisor());
    chosen->internalRun();
  } catch (const QarvCopyObjectException& failure) {
    if (failure.isFatal()) throw;
    setError(failure);
  }
}

// Reached only when no action is chosen, so running always ends in an error: the reported one, or
// a comparison failure.
void QarvObjectActionUnknown::internalRun() {
  if (reportedError_) throw *reportedError_;
  throw QarvCopyObjectException(QarvErrorCompareFailed);
}

// Built only once, even when called from several threads. Later calls return the same list, so the
// tags and indexes stay valid.
const std::vector<std::unique_ptr<QarvObjectAction>>& QarvObjectActionUnknown::possibleActions() const {
  std::call_once(possibleActionsMade_, [this] { possibleActions_ = makePossibleActions(); });
  return possibleActions_;
}

// Only the left present: none is built with no right object, only the right deletion when one
// exists. Right missing: the left deletion, plus a copy to the right for a file with no right
// object. Both existing: attribute copies both ways for folders, overwrites both ways for files.
// Only the right existing: its deletion, plus a copy back for a file. A right object that does not
// exist paired with a missing left item gives no candidate.
std::vector<std::unique_ptr<QarvObjectAction>> QarvObjectActionUnknown::makePossibleActions() const {
  QarvFSObjectInfo* left = getInfoLeft();
  QarvFSObjectInfo* right = getInfoRight();
  std::vector<std::unique_ptr<QarvObjectAction>> possible;
  if (!left) {
    if (right) possible.push_back(deleteRight(right));
  } else if (!right || !right->exists()) {
    if (left->exists() || !right) {
      possible.push_back(deleteLeft(left));
      // A file with no counterpart at all may also be copied; without a known destination folder
      // that copy fails when chosen, before touching anything.
      if (!right && !left->isDirectory()) possible.push_back(QarvObjectActionCopyRightCreateNew(left, nullptr));
    }
  } else if (left->exists()) {
    if (left->isDirectory()) {
      possible.push_back(std::make_unique<QarvObjectActionCopyAttributesLeft>(left, right));
      possible.push_back(std::make_unique<QarvObjectActionCopyAttributesRight>(left, right));
    } else {
      possible.push_back(QarvObjectActionOverwriteLeftCreateNew(left, right));
      possible.push_back(QarvObjectActionOverwriteRightCreateNew(left, right));
    }
  } else {
    possible.push_back(deleteRight(right));
    if (!right->isDirectory()) {
      // The copy back goes into the source-side folder that would hold the missing item.
      QarvFSObjectRef folder = left->copyParent();
      possible.push_back(QarvObjectActionCopyLeftCreateNew(folder.get(), right));
    }
  }
  return possible;
}
