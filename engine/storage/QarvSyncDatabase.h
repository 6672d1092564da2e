#pragma once
// The synchronisation database of one folder pair: the file ".QvSyncDB" in the destination
// folder, a property list whose top dictionary maps each item name to its 128-byte QarvDBInfo
// record (a data value). Written in the binary format, read in any format.
//
// The file is only trusted when nobody else could have planted or edited it: it is read without
// following a symbolic link, and one that is not a regular file, is owned by neither the running
// user nor root, or is writable by group or others counts as absent, as does one that cannot be
// parsed. An absent database is no failure: the caller compares the pair as on its first
// synchronisation. Writing builds a hidden temporary file (created exclusively, never through a
// link, mode 0600), syncs it and renames it over the old file, so a crash leaves the old file or
// the new one, complete, and a symbolic link planted under the name is replaced, never followed.
//
// Ownership: a plain value holding its records. Threads: one thread at a time. Throws only from
// write(): QarvCopyObjectException 10500 with the errno of the step that failed.

#include <time.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "QarvDBInfo.h"

class QarvSyncDatabase {
 public:
  static constexpr const char* kFileName = ".QvSyncDB";

  enum class State {
    Present,
    Missing,     // no file, or it could not be opened
    Untrusted,   // a link, not a regular file, someone else's, or writable by others
    Unparsable,  // not a property list, too large, or not a dictionary at the top
  };

  // An empty database, present (one about to be filled and written).
  QarvSyncDatabase() = default;
  // An absent database, and why.
  QarvSyncDatabase(State state, std::string reason) : state_(state), reason_(std::move(reason)) {}

  // Reads the database in the folder open at `folderFd`. Never throws: a file that cannot be
  // used reads as an empty database in another state than Present, with the reason why.
  static QarvSyncDatabase read(int folderFd);
  // Replaces the database file in the folder open at `folderFd` by these records.
  void write(int folderFd) const;

  State state() const { return state_; }
  bool isPresent() const { return state_ == State::Present; }
  // Why the database is absent, for the log; empty when present.
  const std::string& absenceReason() const { return reason_; }
  // When the file read was last written: the end of the pair's last synchronisation. Zero for a
  // database not read from a file.
  const timespec& writtenAt() const { return writtenAt_; }

  // Records `record` under `name`, replacing an earlier one. False, and nothing recorded, when
  // the name is not valid UTF-8: the file's keys cannot hold it.
  bool set(const std::string& name, const QarvDBInfo& record);
  // The record of `name`, or null. A stored value that is not data reads as the zero record.
  const QarvDBInfo* find(const std::string& name) const;
  std::size_t size() const { return records_.size(); }
  // The same names with the same records (whatever either's state).
  bool hasSameRecordsAs(const QarvSyncDatabase& other) const { return records_ == other.records_; }

 private:
  State state_ = State::Present;
  std::string reason_;
  timespec writtenAt_{};
  std::map<std::string, QarvDBInfo> records_;
};
