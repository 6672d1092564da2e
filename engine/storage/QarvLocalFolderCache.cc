#include "QarvLocalFolderCache.h"

#include <fcntl.h>

#include <array>
#include <atomic>
#include <memory>

namespace {

std::atomic<std::uint64_t> nextSerial{1};
// Bumped by forgetAll: an entry kept under an older generation no longer counts.
std::atomic<std::uint64_t> generation{0};

struct Entry {
  std::uint64_t serial = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<const QarvFd> folder;
};

// A source and a destination folder, and their parents, which the folder's own actions come back to.
constexpr std::size_t kEntries = 4;

struct ThreadCache {
  int scopes = 0;
  std::size_t nextSlot = 0;
  std::array<Entry, kEntries> entries;
};

thread_local ThreadCache cache;

}  // namespace

QarvLocalFolderCache::Scope::Scope() { ++cache.scopes; }

QarvLocalFolderCache::Scope::~Scope() {
  if (--cache.scopes == 0) closeAll();
}

std::uint64_t QarvLocalFolderCache::newSerial() { return nextSerial.fetch_add(1, std::memory_order_relaxed); }

bool QarvLocalFolderCache::find(std::uint64_t serial, QarvFd& out, Use use) {
  if (cache.scopes == 0) return false;
  const std::uint64_t now = generation.load(std::memory_order_acquire);
  for (Entry& entry : cache.entries) {
    if (entry.serial != serial || !entry.folder) continue;
    if (entry.generation != now) return false;
    if (use == Use::Calls) {
      out = QarvFd::shared(entry.folder);
      return true;
    }
    // Opened afresh rather than shared: a share has one reading position, and a second listing
    // of the folder would begin where the first ended and find nothing. A folder removed
    // meanwhile, or one that refuses the look-up, is opened from its root as before.
    out.reset(::openat(entry.folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out.valid();
  }
  return false;
}

void QarvLocalFolderCache::keep(std::uint64_t serial, QarvFd& folder) {
  if (cache.scopes == 0 || !folder) return;
  auto kept = std::make_shared<const QarvFd>(std::move(folder));
  folder = QarvFd::shared(kept);
  // The object's older entry, if any, is the one replaced; otherwise the slots take turns.
  Entry* slot = nullptr;
  for (Entry& entry : cache.entries)
    if (entry.serial == serial) slot = &entry;
  if (!slot) {
    slot = &cache.entries[cache.nextSlot];
    cache.nextSlot = (cache.nextSlot + 1) % kEntries;
  }
  slot->serial = serial;
  slot->generation = generation.load(std::memory_order_acquire);
  slot->folder = std::move(kept);
}

void QarvLocalFolderCache::forgetAll() { generation.fetch_add(1, std::memory_order_acq_rel); }

void QarvLocalFolderCache::closeAll() {
  for (Entry& entry : cache.entries) entry = Entry{};
}
