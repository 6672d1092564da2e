#pragma once
// Writes one part of a file that is split over several media: `partLength` bytes at
// `partOffset` of the item go to the file `newName` in the destination folder, whose full data
// and resource-fork sizes are given. Only the part that reaches the end of the item counts as a
// copy, so a split file counts once.
// left: the item, or the part of it (a file on one medium); right: the folder that receives it.
//
// Threads and ownership as QarvObjectAction.

#include <cstdint>
#include <string>

#include "QarvObjectActionCopyRightAndRename.h"

class QarvObjectActionCopyRightPartAndRename : public QarvObjectActionCopyRightAndRename {
 public:
  QarvObjectActionCopyRightPartAndRename(QarvFSObjectInfo* item, QarvFSObjectInfo* destinationFolder,
                                         std::string newName, std::uint64_t partLength, std::uint64_t partOffset,
                                         std::uint64_t dataForkSize, std::uint64_t rsrcForkSize)
      : QarvObjectActionCopyRightAndRename(item, destinationFolder, std::move(newName)),
        partLength_(partLength),
        partOffset_(partOffset),
        dataForkSize_(dataForkSize),
        rsrcForkSize_(rsrcForkSize) {}

  bool isSplitted() const override { return true; }
  std::uint64_t sizeToCopy() const override { return partLength_; }
  std::uint64_t displayedSizeToCopy() const override { return getInfoLeft() ? getInfoLeft()->size() : 0; }
  std::uint64_t displayedSizeCopied() const override { return sizeCopied() + partOffset_; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override;

 protected:
  void internalRun() override;

 private:
  std::uint64_t partLength_;
  std::uint64_t partOffset_;
  std::uint64_t dataForkSize_;
  std::uint64_t rsrcForkSize_;
};
