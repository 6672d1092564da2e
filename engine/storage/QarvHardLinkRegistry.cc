/*
 * Keeps the shared hard-link tables and the free functions that reach them. addHardLink and
 * registerCorrespondence fill them while items are compared, linkTargetFor reads them when a copy
 * is planned, and clear empties them between runs. Each entry holds one reference, taken before
 * the lock and given back after it.
 */
#include "QarvHardLinkRegistry.h"

#include "QarvFSObjectInfo.h"

QarvHardLinkRegistry& QarvHardLinkRegistry::shared() {
  // Never destroyed: objects may still be released by other static destructors at exit.
  static auto* registry = new QarvHardLinkRegistry;
  return *registry;
}

QarvHardLinkRegistry::~QarvHardLinkRegistry() { clear(); }

void QarvHardLinkRegistry::releaseAll(Table& table) {
  for (auto& entry : table) QarvFSObjectInfoRelease(entry.second);
  table.clear();
}

void QarvHardLinkRegistry::clear() {
  // Swapping into locals empties the tables at once, so no other thread sees entries whose
  // references are being given back.
  Table links, counterparts;
  {
    std::lock_guard<std::mutex> hold(lock_);
    links.swap(links_);
    counterparts.swap(counterparts_);
  }
  // Released outside the lock: a last release destroys the object.
  releaseAll(links);
  releaseAll(counterparts);
}

void QarvHardLinkRegistry::addHardLink(QarvFSObjectInfo* object) {
  const QarvHardLinkIdentifier id = object->hardLinkIdentifier();
  // Retained before locking. The reference is given back at the end when the object is already
  // filed, so a second call for it adds nothing.
  QarvFSObjectInfoRetain(object);
  bool inserted = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto [first, last] = links_.equal_range(id);
    bool known = false;
    for (auto it = first; it != last && !known; ++it) known = it->second == object;
    if (!known) {
      links_.emplace(id, object);
      inserted = true;
    }
  }
  if (!inserted) QarvFSObjectInfoRelease(object);
}

void QarvHardLinkRegistry::registerCorrespondence(QarvFSObjectInfo* a, QarvFSObjectInfo* b) {
  if (!a || !b || !(a->isHardLink() || b->isHardLink())) return;
  // An existing side is filed under its own identifier with the other side as value; a missing
  // side is never a key, only a value.
  const bool fileA = a->exists(), fileB = b->exists();
  const QarvHardLinkIdentifier idA = a->hardLinkIdentifier(), idB = b->hardLinkIdentifier();
  if (fileA) QarvFSObjectInfoRetain(b);
  if (fileB) QarvFSObjectInfoRetain(a);
  std::lock_guard<std::mutex> hold(lock_);
  if (fileA) counterparts_.emplace(idA, b);
  if (fileB) counterparts_.emplace(idB, a);
}

QarvFSObjectInfo* QarvHardLinkRegistry::linkTargetFor(QarvFSObjectInfo* source) {
  if (!source->exists() || !source->isHardLink()) return nullptr;
  const QarvHardLinkIdentifier id = source->hardLinkIdentifier();
  std::lock_guard<std::mutex> hold(lock_);
  auto [first, last] = links_.equal_range(id);
  // Every member of the source's group is tried, so a counterpart planned for a sibling link
  // serves the source too. The first one marked Planned or None wins.
  for (auto member = first; member != last; ++member) {
    auto [cFirst, cLast] = counterparts_.equal_range(member->second->hardLinkIdentifier());
    for (auto c = cFirst; c != cLast; ++c) {
      const QarvHardLinkFlag mark = c->second->getHardLinkFlag();
      if (mark == QarvHardLinkFlagPlanned || mark == QarvHardLinkFlagNone) return c->second;
    }
  }
  return nullptr;
}

void QarvFSObjectInfoClearHardLinkCorrespondance() { QarvHardLinkRegistry::shared().clear(); }

void QarvFSObjectInfoRegisterHardLinkCorrespondance(QarvFSObjectInfo* a, QarvFSObjectInfo* b) {
  QarvHardLinkRegistry::shared().registerCorrespondence(a, b);
}

bool QarvFSObjectInfoShouldCreateHardLink(QarvFSObjectInfo* source, QarvFSObjectInfo*, QarvFSObjectInfo** target) {
  QarvFSObjectInfo* found = QarvHardLinkRegistry::shared().linkTargetFor(source);
  if (found && target) *target = found;
  return found != nullptr;
}
