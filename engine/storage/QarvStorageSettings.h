#pragma once
// The run-wide settings the local storage back-end reads while it compares and copies, and that
// its volume probe (optimizeCopySettings) adapts to the source and destination volumes: whether
// ownership, modes and Finder information are kept and compared, whether access control lists
// are copied, the chunk size of data copies and what the volumes support. The script controller
// fills them from the script before the probe runs; without one the defaults below hold.
//
// Threads: written on the run thread before the preflight starts (the script controller, then
// the probes), read by every thread afterwards without a lock. Never throws.

#include <sys/types.h>

#include <cstddef>
#include <optional>

#include "QarvCopyObjectException.h"

struct QarvStorageSettings {
  QarvStorageSettings();

  // The process-wide settings of this run.
  static QarvStorageSettings& shared();

  bool isRoot;                             // the engine's effective user is the super-user
  uid_t scriptUid;                         // the user the script runs for
  // Owner and group are neither kept nor compared: only root can give items away, and some
  // destinations keep no owners.
  bool disableOwnershipDetection;
  // Owner, group, mode and access control lists are neither kept exactly nor compared: the
  // destination's file system has no POSIX permissions of its own (FAT, NTFS, servers).
  bool disablePermissionsDetection = false;
  bool disableFinderInfoDetection = false; // Finder information is not compared
  bool enableACLSupport = true;            // access control lists are copied
  // Bytes a data copy moves between two progress reports; 0 until a probe sets it.
  std::size_t copyBufferSize = 0;

  // What the probed volumes support (set by the probes, never cleared by them).
  bool supportsLongsFileName = false;
  bool supports2TBFiles = false;
  bool parentModDateChange = false;
  bool ancestorModDateChange = false;
  bool supportsSymlinks = false;
  bool caseSensitive = false;
  bool casePreserving = false;

  // The destination probe found that ownership cannot be kept while running as root: error 10203,
  // which the script controller takes (and so reports once) before the preflight.
  std::optional<QarvCopyObjectException> ownershipWarning;

  // copyBufferSize, or the default chunk when no probe has set it.
  std::size_t chunkSize() const;
};
