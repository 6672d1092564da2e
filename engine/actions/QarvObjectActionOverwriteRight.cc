/*
 * Marks the destination item to be replaced as planned for the hard-link planner.
 */
#include "QarvObjectActionOverwriteRight.h"

QarvObjectActionOverwriteRight::QarvObjectActionOverwriteRight(QarvFSObjectInfo* left, QarvFSObjectInfo* right)
    : QarvObjectActionOverwriteBase(left, right) {
  if (right) right->setHardLinkFlag(QarvHardLinkFlagPlanning);
}
