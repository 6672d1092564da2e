#pragma once
// Asks the user for the medium (a disc of a backup set) that holds the items of a restore.
// The read-only database manager implements it.
//
// Threads: the run thread; the call blocks until the medium is there or will not come. Never
// throws.

#include <string>

class QarvRunMediaProvider {
 public:
  virtual ~QarvRunMediaProvider() = default;

  // True once the database of the medium `mediaUUID` is available; false when it will not be
  // (the user declined, or the run was stopped meanwhile).
  virtual bool waitForNewDatabaseWithUID(const std::string& mediaUUID) = 0;
};
