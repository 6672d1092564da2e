/*
 * Builds the copy or overwrite action for an item, and chooses a hard link when the item belongs
 * to a group of hard links whose content already has a planned or existing counterpart. Each
 * factory first checks that both sides are given and that the source is a hard link; otherwise it
 * returns the plain copy or overwrite. For a hard link, planLinkedContent records the
 * source-to-counterpart pairing in the shared tables and marks the counterpart as planning. It
 * then asks the tables for a link target and marks the counterpart planned once the action is
 * built.
 */
#include "QarvObjectActionCreateNew.h"

#include "QarvHardLinkRegistry.h"
#include "QarvObjectActionCopyLeft.h"
#include "QarvObjectActionCopyRight.h"
#include "QarvObjectActionCreateHardLinkLeft.h"
#include "QarvObjectActionCreateHardLinkRight.h"
#include "QarvObjectActionOverwriteHardLinkLeft.h"
#include "QarvObjectActionOverwriteHardLinkRight.h"
#include "QarvObjectActionOverwriteLeft.h"
#include "QarvObjectActionOverwriteRight.h"

namespace {

// Plans the content of `counterpart`, the item that will receive `source`'s content: pairs them,
// and answers the planned or existing item to link to, if any. `makeAction` builds the action
// from it (null: copy); `counterpart` is marked planned once the action exists.
template <class MakeAction>
std::unique_ptr<QarvObjectAction> planLinkedContent(QarvFSObjectInfo* source, QarvFSObjectInfo* counterpart,
                                                    MakeAction makeAction) {
  // The pairing is recorded before the query, so it is already in the tables when later members of
  // the same group ask.
  QarvFSObjectInfoRegisterHardLinkCorrespondance(source, counterpart);
  counterpart->setHardLinkFlag(QarvHardLinkFlagPlanning);
  QarvFSObjectInfo* target = nullptr;
  // The call may write into target even when it answers no; the reset keeps that case a plain
  // copy.
  if (!QarvFSObjectInfoShouldCreateHardLink(source, counterpart, &target)) target = nullptr;
  std::unique_ptr<QarvObjectAction> action = makeAction(target);
  // The planned mark is set only after makeAction returns, so the counterpart counts as planned
  // only once its action exists.
  counterpart->setHardLinkFlag(QarvHardLinkFlagPlanned);
  return action;
}

}  // namespace

std::unique_ptr<QarvObjectAction> QarvObjectActionCopyRightCreateNew(QarvFSObjectInfo* item,
                                                                     QarvFSObjectInfo* destinationFolder) {
  QarvFSObjectRef counterpart;
  // Only a hard-link source looks up its namesake in the destination folder; any other item, or a
  // missing side, gets a plain copy.
  if (item && destinationFolder && item->isHardLink())
    counterpart = destinationFolder->copyVirtualSubItemWithName(item->getName());
  if (!counterpart) return std::make_unique<QarvObjectActionCopyRight>(item, destinationFolder);
  return planLinkedContent(item, counterpart.get(), [&](QarvFSObjectInfo* target) -> std::unique_ptr<QarvObjectAction> {
    // The link points at the target the tables answered and takes the item's own name inside the
    // destination folder.
    if (target) return std::make_unique<QarvObjectActionCreateHardLinkRight>(target, destinationFolder, item->getName());
    return std::make_unique<QarvObjectActionCopyRight>(item, destinationFolder);
  });
}

std::unique_ptr<QarvObjectAction> QarvObjectActionCopyLeftCreateNew(QarvFSObjectInfo* destinationFolder,
                                                                    QarvFSObjectInfo* item) {
  QarvFSObjectRef counterpart;
  if (item && destinationFolder && item->isHardLink())
    counterpart = destinationFolder->copyVirtualSubItemWithName(item->getName());
  // The argument order is the same as for QarvObjectActionCopyLeft: destination folder first, then
  // the destination-side item.
  if (!counterpart) return std::make_unique<QarvObjectActionCopyLeft>(destinationFolder, item);
  return planLinkedContent(item, counterpart.get(), [&](QarvFSObjectInfo* target) -> std::unique_ptr<QarvObjectAction> {
    if (target) return std::make_unique<QarvObjectActionCreateHardLinkLeft>(target, destinationFolder, item->getName());
    return std::make_unique<QarvObjectActionCopyLeft>(destinationFolder, item);
  });
}

std::unique_ptr<QarvObjectAction> QarvObjectActionOverwriteRightCreateNew(QarvFSObjectInfo* left,
                                                                          QarvFSObjectInfo* right) {
  // An overwrite pairs the two given items directly: right is the counterpart, and no folder
  // lookup is needed.
  if (!left || !right || !left->isHardLink()) return std::make_unique<QarvObjectActionOverwriteRight>(left, right);
  return planLinkedContent(left, right, [&](QarvFSObjectInfo* target) -> std::unique_ptr<QarvObjectAction> {
    if (target) return std::make_unique<QarvObjectActionOverwriteHardLinkRight>(target, right);
    return std::make_unique<QarvObjectActionOverwriteRight>(left, right);
  });
}

std::unique_ptr<QarvObjectAction> QarvObjectActionOverwriteLeftCreateNew(QarvFSObjectInfo* left,
                                                                         QarvFSObjectInfo* right) {
  if (!left || !right || !right->isHardLink()) return std::make_unique<QarvObjectActionOverwriteLeft>(left, right);
  // This mirrors the overwrite to the right: right is the source and left is the counterpart, so
  // the hard-link check is made on right.
  return planLinkedContent(right, left, [&](QarvFSObjectInfo* target) -> std::unique_ptr<QarvObjectAction> {
    if (target) return std::make_unique<QarvObjectActionOverwriteHardLinkLeft>(target, left);
    return std::make_unique<QarvObjectActionOverwriteLeft>(left, right);
  });
}
