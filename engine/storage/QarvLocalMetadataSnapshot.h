#pragma once
// The metadata of one local item that statx does not show and a copy keeps: the extended
// attributes copied under the run's settings (Finder information aside, which is compared on its
// own terms), the access and default access control lists, and the copied inode flags. Reading
// it costs a few calls per item, so the comparison reads it only when an item's change time says
// that its metadata may have moved since its copy was made.
//
// Threads: a value; any thread. Never throws: read() answers an errno.

#include <map>
#include <string>
#include <vector>

#include "QarvLocalItemHandle.h"
#include "QarvStorageSettings.h"

struct QarvLocalMetadataSnapshot {
  std::map<std::string, std::vector<char>> xattrs;
  std::string accessAcl;   // text of an extended access list; empty when the mode says it all
  std::string defaultAcl;  // folders: text of the default list; empty when none
  unsigned flags = 0;      // the copied inode flags

  // Reads the regular file or folder `item`.
  static int read(const QarvLocalItemHandle& item, const QarvStorageSettings& settings, QarvLocalMetadataSnapshot& out);

  bool operator==(const QarvLocalMetadataSnapshot&) const = default;
};
