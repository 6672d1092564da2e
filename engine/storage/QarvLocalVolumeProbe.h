#pragma once
// Learns, once per run and volume, what the file system under a source or destination folder
// keeps: POSIX ownership (from its type, and for a destination by giving a test folder another
// owner), symbolic links, case-sensitive names, and the chunk size for data copies. The result
// goes into the run's storage settings.
//
// Threads: the run thread, before the preflight. Never throws: the owner of the folder object
// turns the probe's answers into errors.

#include "QarvStorageSettings.h"

class QarvLocalVolumeProbe {
 public:
  enum class Ownership {
    Kept,             // the test folder took another owner, group and mode
    NotKept,          // it did not: ownership cannot be kept on this destination
    LeftoverRemoved,  // a test folder of an earlier run was in the way; removed, no probe this time
    Refused,          // the folder refuses new items (access denied)
    NotProbed         // the test folder could not be made for another reason
  };

  // Whether a file system of this statfs type keeps modification times to the nanosecond, so
  // that two times are the same date only when they are equal. FAT, exFAT, NTFS, network file
  // systems and anything unknown store coarser or less faithful times.
  static bool keepsExactTimes(long fsType);
  // The same for the file system holding `path`; false when it cannot be asked.
  static bool keepsExactTimesAt(const char* path);

  // Adapts `settings` to the file system holding the open folder `dirfd`.
  static void adaptTo(int dirfd, QarvStorageSettings& settings);
  // Makes the test folder ".ZelkTestFile" in `dirfd`, tries to give it another owner, group and
  // mode, and removes it; the folder's access and modification times are put back after. `err`
  // receives the failing call's errno (0 when none).
  static Ownership probeOwnership(int dirfd, int& err);
 private:
  static Ownership makeAndRemoveTestFolder(int dirfd, int& err);
};
