#pragma once
// Which folders have a deletion planned. A folder deletion marks its folder when it is planned
// and unmarks it when it is withdrawn; the comparison asks before it plans anything inside a
// folder (its content is then deleted, not updated). Also the hard-link mark of an item whose
// deletion is planned, so the hard-link planner never links to it.
//
// Ownership: a marked object is held (one reference) until it is unmarked.
// Threads: any; one lock guards the set. Never throws beyond std::bad_alloc.

#include <mutex>
#include <unordered_map>

#include "QarvFSObjectInfo.h"

// The hard-link mark of an item whose deletion is planned.
inline constexpr QarvHardLinkFlag QarvHardLinkFlagPendingDeletion = static_cast<QarvHardLinkFlag>(2);

class QarvPendingDeletionMarks {
 public:
  static QarvPendingDeletionMarks& shared();

  void mark(QarvFSObjectInfo* folder);
  void unmark(QarvFSObjectInfo* folder);
  bool isMarked(const QarvFSObjectInfo* folder) const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<const QarvFSObjectInfo*, QarvFSObjectRef> marked_;
};
