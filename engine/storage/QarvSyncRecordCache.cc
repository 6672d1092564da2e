/*
 * Looks up the stored record of one item pair. getForDirectory takes the name from either item but
 * the folder only from the right item's parent, then, under the lock, asks databaseOf for that
 * folder's parsed database. databaseOf keeps the list in most-recently-used order: a hit moves to
 * the front, a miss is loaded, put in front and may push out the oldest entry.
 */
#include "QarvSyncRecordCache.h"

#include "QarvLocalFSObjectInfo.h"
#include "SystemLog.h"

QarvSyncRecord QarvSyncRecordCache::getForDirectory(QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
  QarvSyncRecord answer;
  QarvFSObjectInfo* named = left ? left : right;
  // Without a right item there is no folder, so the answer stays empty even when the left item
  // exists.
  QarvFSObjectInfo* folder = right ? right->getParent() : nullptr;
  if (!named || !folder || !folder->exists()) return answer;
  // The lock is taken only after the cheap checks; it guards cached_ and the database reference
  // used below.
  std::lock_guard hold(lock_);
  const QarvSyncDatabase& database = databaseOf(folder);
  if (!database.isPresent()) return answer;
  answer.databasePresent = true;
  answer.lastSynchronised = database.writtenAt();
  // The record is copied out, so the answer stays valid once the lock is released or the entry is
  // evicted.
  if (const QarvDBInfo* record = database.find(named->getName())) answer.record = *record;
  return answer;
}

const QarvSyncDatabase& QarvSyncRecordCache::databaseOf(QarvFSObjectInfo* folder) {
  for (auto entry = cached_.begin(); entry != cached_.end(); ++entry) {
    if (!entry->first->isEqualTo(folder)) continue;
    // splice moves the node to the front without copying the parsed database.
    cached_.splice(cached_.begin(), cached_, entry);
    return cached_.front().second;
  }
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(folder);
  QarvSyncDatabase database =
      local ? local->copySyncDB() : QarvSyncDatabase(QarvSyncDatabase::State::Missing, "not a local folder");
  // A plain Missing database, the usual first synchronisation, is not logged.
  if (!database.isPresent() && database.state() != QarvSyncDatabase::State::Missing)
    SystemLog::write("Synchronisation database of " + folder->copyURLEvenIfNotValid() + " not used (" +
                     database.absenceReason() + "): the folder is compared as on its first synchronisation");
  cached_.emplace_front(QarvFSObjectRef::retain(folder), std::move(database));
  // With eight cached folders, the ninth load drops the least recently used; the new front entry
  // is never the one dropped.
  if (cached_.size() > kCachedFolders) cached_.pop_back();
  return cached_.front().second;
}
