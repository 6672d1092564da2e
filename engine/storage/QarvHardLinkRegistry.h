#pragma once
// The process-wide tables by which hard links are planned. One table lists every existing item
// that is a hard link, under its identifier; the other lists, under an item's identifier, the
// items paired with it (a source and its destination counterpart, both ways). When the planner
// meets a hard-linked source, it asks whether some member of the same group already has a
// planned or existing destination to link to.
//
// Ownership: each table entry holds one reference on its object; clear() gives them back.
// Threads: any; every table access happens under the registry's lock, and references are taken
// before that lock so the reference-count lock is never held with it. Never throws.

#include <map>
#include <mutex>

#include "QarvFSObjectTypes.h"

class QarvFSObjectInfo;

class QarvHardLinkRegistry {
 public:
  static QarvHardLinkRegistry& shared();
  QarvHardLinkRegistry() = default;
  ~QarvHardLinkRegistry();
  QarvHardLinkRegistry(const QarvHardLinkRegistry&) = delete;
  QarvHardLinkRegistry& operator=(const QarvHardLinkRegistry&) = delete;

  // Empties both tables (before each restore run).
  void clear();
  // Records an existing hard-linked object under its identifier (once per object).
  void addHardLink(QarvFSObjectInfo* object);
  // Records `a` and `b` as counterparts when at least one is a hard link: each existing one is
  // filed under its identifier with the other as value.
  void registerCorrespondence(QarvFSObjectInfo* a, QarvFSObjectInfo* b);
  // For an existing hard-linked source: the first counterpart of any member of its group whose
  // mark is Planned or None, borrowed; nullptr when there is none (the source is then copied).
  QarvFSObjectInfo* linkTargetFor(QarvFSObjectInfo* source);

 private:
  using Table = std::multimap<QarvHardLinkIdentifier, QarvFSObjectInfo*>;
  static void releaseAll(Table& table);

  std::mutex lock_;
  Table links_;        // existing hard-linked items by identifier
  Table counterparts_; // identifier of one side -> the object on the other side
};

// The free functions by which the preflights and action factories use the shared registry.
void QarvFSObjectInfoClearHardLinkCorrespondance();
void QarvFSObjectInfoRegisterHardLinkCorrespondance(QarvFSObjectInfo* a, QarvFSObjectInfo* b);
// True when `source` should become a hard link; `target` then receives the item to link to
// (borrowed). `destination` is not consulted.
bool QarvFSObjectInfoShouldCreateHardLink(QarvFSObjectInfo* source, QarvFSObjectInfo* destination,
                                          QarvFSObjectInfo** target);
