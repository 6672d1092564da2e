#pragma once
// The actions that replace an existing item by a copy of its counterpart. The replacement is
// written beside the old item and takes its place only when complete, so a failure, a skip or a
// stop leaves the old item as it was.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionCopyBase.h"

class QarvObjectActionOverwriteBase : public QarvObjectActionCopyBase {
 public:
  using QarvObjectActionCopyBase::QarvObjectActionCopyBase;

 protected:
  // Replaces the item `destination` by a copy of `source`; 10300 (OS status -43) when either is
  // missing.
  void doCopyFile(QarvFSObjectInfo* source, QarvFSObjectInfo* destination) override;
};
