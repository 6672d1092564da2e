#pragma once
// The actions that write an item's content or attributes: they count the bytes the storage layer
// reports, count in the statistics and may be interrupted by a stop or a skip while they run.
// Shared steps: copying a file into a folder, and copying attributes from one item onto another.
//
// Threads and ownership as QarvObjectAction; the byte count is read by the message thread.
// Throws QarvCopyObjectException from the steps below.

#include <atomic>
#include <cstdint>
#include <string>

#include "QarvObjectAction.h"

class QarvObjectActionCopyBase : public QarvObjectAction {
 public:
  using QarvObjectAction::QarvObjectAction;

  bool shouldCountInStats() const override { return true; }
  bool canHandleStop() const override { return true; }
  std::uint64_t sizeCopied() const override { return copiedBytes_.load(); }
  void increaseSizeCopiedBy(std::uint64_t bytes) override { copiedBytes_ += bytes; }
  // The item copied; the other side may be the folder that receives it.
  std::vector<QarvFSObjectInfo*> plannedItems() const override { return sourceSideItem(); }

 protected:
  // Copies `source` into the folder `destination` under the source's own name. Fails with 10300
  // (OS status -43) when either is missing, before touching anything.
  virtual void doCopyFile(QarvFSObjectInfo* source, QarvFSObjectInfo* destination);
  // Copies the attributes of `source` onto `destination`; when one is a folder and the other not,
  // the destination is first replaced by an item of the source's kind. Errors: 10360 for a
  // destination without a parent, or (OS status -43) when either item is missing.
  void doCopyPermissions(QarvFSObjectInfo* source, QarvFSObjectInfo* destination);
  // Copies `source` into `folder` as `name`, a new item: an item that appeared at that name since
  // the run was planned is left as it is and the copy fails with 10300 (EEXIST).
  void copyAsNewItem(QarvFSObjectInfo* source, QarvFSObjectInfo* folder, const std::string& name);

 private:
  std::atomic<std::uint64_t> copiedBytes_{0};
};
