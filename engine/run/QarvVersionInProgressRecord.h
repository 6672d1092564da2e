#pragma once
// The record of the version folder a versioned run is changing, kept in the backup folder as
// ".ZelkVersionInProgress": a new or recycled version from before it is made (or renamed and
// unmarked) until its marker is written, and an old version from before it is unmarked until it
// is removed. A run killed outright (power loss, SIGKILL) cannot remove its partial version; its
// record lets the next run do it, and only for a folder this system started: the recorded folder
// is removed when it lacks the marker, is a real folder (never a symbolic link) directly in the
// backup folder, and its run is over. Folders the user made, however much they look like versions, are
// never touched.
//
// The record is a property list {"versionFolder", "host", "bootId", "pid"}: a run of the same
// machine and boot whose process still lives may still be writing, and a record made on another
// machine cannot be checked; both are left alone.
//
// Owns a reference on the backup folder. Threads: the run thread. Keeps a record for local backup
// folders only. Never throws beyond std::bad_alloc: failures are logged, and a record that cannot
// be written leaves the run as it was without one.

#include <optional>
#include <string>

#include "PlistValue.h"
#include "QarvFSObjectInfo.h"

class QarvVersionInProgressRecord {
 public:
  static constexpr const char* kFileName = ".ZelkVersionInProgress";

  explicit QarvVersionInProgressRecord(QarvFSObjectInfo* backupFolder);

  // Removes the unfinished version a killed run recorded, then its record.
  void removeLeftover();
  // Records that this process is about to change the version folder `versionName`.
  void write(const std::string& versionName);
  // Removes the record when it is this process's record of `versionName`.
  void clear(const std::string& versionName);

 private:
  std::optional<PlistDict> read() const;
  // Whether the recorded run may still be going, or cannot be known to have ended.
  static bool mayStillRun(const PlistValue& record);
  void removeUnfinished(const std::string& versionName);
  void removeRecord();

  QarvFSObjectRef backupFolder_;
  std::optional<std::string> recordPath_;  // none for a backup folder that is not local
};
