/*
 * Marks the source-side item to be replaced as planned for the hard-link planner.
 */
#include "QarvObjectActionOverwriteLeft.h"

QarvObjectActionOverwriteLeft::QarvObjectActionOverwriteLeft(QarvFSObjectInfo* left, QarvFSObjectInfo* right)
    : QarvObjectActionOverwriteBase(left, right) {
  if (left) left->setHardLinkFlag(QarvHardLinkFlagPlanning);
}
