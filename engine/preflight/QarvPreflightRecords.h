#pragma once
// The work records of a comparison: a folder pair waiting to be listed, and a listed folder pair
// waiting to be compared. The versioned comparison adds the folder of the version being written.
//
// Ownership: each record holds one reference on its folders and on every listed item, and gives
// them back when deleted. Threads: made by one worker, handed through a queue to another. No
// behaviour beyond holding.

#include <cstddef>
#include <vector>

#include "QarvFSObjectInfo.h"

struct BrowseFolderThreadQData {
  BrowseFolderThreadQData(QarvFSObjectRef leftFolder, QarvFSObjectRef rightFolder,
                          QarvFSObjectRef trueDestinationFolder = {})
      : left(std::move(leftFolder)), right(std::move(rightFolder)), trueDestination(std::move(trueDestinationFolder)) {}
  virtual ~BrowseFolderThreadQData() = default;

  QarvFSObjectRef left;
  QarvFSObjectRef right;
  // The versioned comparison's folder of the version being written; none otherwise.
  QarvFSObjectRef trueDestination;
};

struct CompareFolderThreadQData : BrowseFolderThreadQData {
  using BrowseFolderThreadQData::BrowseFolderThreadQData;

  std::vector<QarvFSObjectRef> leftContent;
  std::vector<QarvFSObjectRef> rightContent;
  // The listed items the record counted for when it was queued for comparison.
  std::size_t queuedItems = 0;
};
