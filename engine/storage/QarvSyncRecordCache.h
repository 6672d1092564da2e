#pragma once
// The records of the synchronisation databases, as the comparison looks them up: the record of an
// item pair lives in the ".QvSyncDB" of the right item's parent folder. Each folder's database is
// read once and kept in a small cache of the folders used last, since the comparison works on one
// folder pair at a time and the end of the walk comes back to a few of them. A database that is
// missing, cannot be trusted or cannot be parsed is no failure: the folder pair is compared as on
// its first synchronisation, and the reason is logged once per folder.
//
// Ownership: holds one reference on each cached folder and owns the parsed databases.
// Threads: the compare thread and the thread that drains the comparison's held work both look up;
// one lock serialises them. Never throws beyond std::bad_alloc.

#include <time.h>

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "QarvDBInfo.h"
#include "QarvFSObjectInfo.h"
#include "QarvSyncDatabase.h"

// What the database says about one item pair.
struct QarvSyncRecord {
  // The folder holding the right item has a usable database: false on a first synchronisation.
  bool databasePresent = false;
  // The record of the name, when the database holds one.
  std::optional<QarvDBInfo> record;
  // When the pair's database was written: the end of its last synchronisation.
  timespec lastSynchronised{};
};

class QarvSyncRecordCache {
 public:
  static constexpr std::size_t kCachedFolders = 8;

  // The record of the pair: `left` and `right` are the objects of one name on each side, one of
  // which may be missing (or null). The name is the left object's, else the right one's.
  QarvSyncRecord getForDirectory(QarvFSObjectInfo* left, QarvFSObjectInfo* right);

 private:
  const QarvSyncDatabase& databaseOf(QarvFSObjectInfo* folder);

  std::mutex lock_;
  // Most recently used first.
  std::list<std::pair<QarvFSObjectRef, QarvSyncDatabase>> cached_;
};
