#pragma once
// The actions that replace an existing item by a hard link to an item that carries the content.
// left: the item linked to; right: the item replaced. The link is made beside the old item and
// takes its place in one step.
//
// Threads and ownership as QarvObjectAction. Throws QarvCopyObjectException 10320 or 10340.

#include "QarvObjectActionCreateHardLinkBase.h"

class QarvObjectActionOverwriteHardLinkBase : public QarvObjectActionCreateHardLinkBase {
 public:
  QarvObjectActionOverwriteHardLinkBase(QarvFSObjectInfo* linkSource, QarvFSObjectInfo* itemToReplace)
      : QarvObjectActionCreateHardLinkBase(linkSource, itemToReplace, std::nullopt) {}

 protected:
  void internalRun() override;
};
