#pragma once
// The actions for a file that may be a hard link: the first member of a group of hard links met
// in a run is copied, every later member becomes a hard link to the first one's planned copy (or
// to an existing counterpart), so hard links of the source stay hard links where they are copied.
// Uses the process-wide hard-link tables of the storage layer.
//
// Threads: the comparison threads; the tables have their own lock. The caller owns the result.
// Never throws beyond std::bad_alloc.

#include <memory>

#include "QarvObjectAction.h"

// A copy of `item` into `destinationFolder`, or a hard link there.
std::unique_ptr<QarvObjectAction> QarvObjectActionCopyRightCreateNew(QarvFSObjectInfo* item,
                                                                     QarvFSObjectInfo* destinationFolder);
// A copy of the destination-side `item` into the source-side `destinationFolder`, or a hard link.
std::unique_ptr<QarvObjectAction> QarvObjectActionCopyLeftCreateNew(QarvFSObjectInfo* destinationFolder,
                                                                    QarvFSObjectInfo* item);
// Replaces `right` by a copy of `left`, or by a hard link.
std::unique_ptr<QarvObjectAction> QarvObjectActionOverwriteRightCreateNew(QarvFSObjectInfo* left,
                                                                          QarvFSObjectInfo* right);
// Replaces `left` by a copy of `right`, or by a hard link.
std::unique_ptr<QarvObjectAction> QarvObjectActionOverwriteLeftCreateNew(QarvFSObjectInfo* left,
                                                                         QarvFSObjectInfo* right);
