#pragma once
// The dated version folders of a versioned backup's destination: which folders count as
// versions (those holding the marker file), their order (by the folders' modification dates),
// and the name of a new version (the run's date and time, made unique in the destination).
//
// Stateless. Threads: the run thread. list() and freshName() throw the destination's
// QarvCopyObjectException when it cannot be listed: a destination that cannot be read is never
// taken for one without versions.

#include <chrono>
#include <string>
#include <vector>

#include "QarvFSObjectInfo.h"

class QarvIncrementalVersions {
 public:
  // The empty file that marks a complete version.
  static constexpr const char* kMarkerName = ".ZelkIsPreviousIncrementalBackup";

  struct Version {
    QarvFSObjectRef folder;
    PlistDate modified;
  };

  // Whether `folder` holds the marker of a complete version.
  static bool holdsMarker(QarvFSObjectInfo* folder);
  // Takes the marker out of `folder`, which stops counting as a version; nothing when it has
  // none. Throws the removal's QarvCopyObjectException. The caller flushes the file system
  // before it changes anything else in the folder.
  static void removeMarker(QarvFSObjectInfo* folder);
  // The version folders directly in `destination`, oldest first (equal dates by name). Symbolic
  // links are never taken for versions.
  static std::vector<Version> list(QarvFSObjectInfo* destination);
  // The local date and time of `when` as a folder name: "2026-12-16 09-07-08".
  static std::string dateStamp(std::chrono::system_clock::time_point when);
  // `stamp`, or "stamp (2)", "stamp (3)"... : the first name no item of `destination` bears.
  static std::string freshName(QarvFSObjectInfo* destination, const std::string& stamp);
};
