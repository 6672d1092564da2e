/*
 * Keeps each marked folder in a map from its pointer to a held reference, guarded by one mutex.
 * References are taken and dropped outside the lock, so the reference count is never changed while
 * this lock is held.
 */
#include "QarvPendingDeletionMarks.h"

QarvPendingDeletionMarks& QarvPendingDeletionMarks::shared() {
  // A function-local static, created once on first use even when the first calls come from several
  // threads.
  static QarvPendingDeletionMarks marks;
  return marks;
}

void QarvPendingDeletionMarks::mark(QarvFSObjectInfo* folder) {
  if (!folder) return;
  // Counted outside the lock, so the reference-count lock is never held with this one.
  QarvFSObjectRef held = QarvFSObjectRef::retain(folder);
  std::lock_guard hold(lock_);
  // Marking a folder twice keeps its first reference. try_emplace leaves held untouched, so the
  // extra reference is dropped after the lock is released.
  marked_.try_emplace(folder, std::move(held));
}

void QarvPendingDeletionMarks::unmark(QarvFSObjectInfo* folder) {
  // Declared before the lock, so the reference is dropped only after the lock is released.
  QarvFSObjectRef released;
  std::lock_guard hold(lock_);
  auto found = marked_.find(folder);
  if (found == marked_.end()) return;
  released = std::move(found->second);
  marked_.erase(found);
}

bool QarvPendingDeletionMarks::isMarked(const QarvFSObjectInfo* folder) const {
  std::lock_guard hold(lock_);
  return marked_.count(folder) != 0;
}
