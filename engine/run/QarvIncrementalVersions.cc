/*
 * Decides what counts as a version by looking for the marker file inside each direct subfolder of
 * a destination. Orders versions by the folders' own modification dates. Builds new version names
 * from a local date stamp made unique against the destination's current listing. holdsMarker,
 * removeMarker, list and freshName all re-read the file system on every call; nothing is kept
 * between calls.
 */
#include "QarvIncrementalVersions.h"

#include <time.h>

#include <algorithm>

bool QarvIncrementalVersions::holdsMarker(QarvFSObjectInfo* folder) {
  QarvFSObjectRef marker = folder->copyVirtualSubItemWithName(kMarkerName);
  if (!marker) return false;
  marker->refreshInfo();
  // An item with the marker's name counts only when it is a file; a folder of that name does not
  // make a version.
  return marker->exists() && !marker->isDirectory();
}

void QarvIncrementalVersions::removeMarker(QarvFSObjectInfo* folder) {
  QarvFSObjectRef marker = folder->copyVirtualSubItemWithName(kMarkerName);
  if (!marker) return;
  marker->refreshInfo();
  if (marker->exists() && !marker->isDirectory()) marker->remove(nullptr);
}

std::vector<QarvIncrementalVersions::Version> QarvIncrementalVersions::list(QarvFSObjectInfo* destination) {
  std::vector<QarvFSObjectRef> items;
  destination->getDirectoryContent(items, true, nullptr);
  std::vector<Version> versions;
  for (QarvFSObjectRef& item : items) {
    if (!item->isDirectory() || item->isSymbolicLink() || !holdsMarker(item.get())) continue;
    // A folder whose date cannot be read gets a default PlistDate, and among equal dates the name
    // decides the order.
    PlistDate modified = item->copyModificationDate().value_or(PlistDate{});
    versions.push_back({std::move(item), modified});
  }
  std::sort(versions.begin(), versions.end(), [](const Version& a, const Version& b) {
    if (a.modified != b.modified) return a.modified < b.modified;
    return CompareQarvFSObjectNames(a.folder->getName(), b.folder->getName());
  });
  return versions;
}

std::string QarvIncrementalVersions::dateStamp(std::chrono::system_clock::time_point when) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[64];
  // Neither ":" nor "/": both are awkward in folder names on the platforms a backup travels to.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
  // strftime returns the count it wrote, 19 characters for this pattern, well within the 64-byte
  // buffer.
  return std::string(text, length);
}

std::string QarvIncrementalVersions::freshName(QarvFSObjectInfo* destination, const std::string& stamp) {
  std::vector<QarvFSObjectRef> items;
  destination->getDirectoryContent(items, true, nullptr);
  auto taken = [&items](const std::string& name) {
    return std::any_of(items.begin(), items.end(), [&name](const QarvFSObjectRef& item) { return item->getName() == name; });
  };
  std::string name = stamp;
  // With "S" and "S (2)" already in the destination, the loop tests S, then S (2), and returns S
  // (3); names must match exactly.
  for (int suffix = 2; taken(name); ++suffix) name = stamp + " (" + std::to_string(suffix) + ")";
  return name;
}
