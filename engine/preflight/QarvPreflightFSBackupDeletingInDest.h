#pragma once
// Backup strategy: Adds and updates, and deletes what the source no longer has; newer destination items stay.
//
// Ownership, threads and throws: see QarvPreflight.

#include "QarvNonIncrementalPreflight.h"

class QarvPreflightFSBackupDeletingInDest : public QarvNonIncrementalPreflight {
 public:
  using QarvNonIncrementalPreflight::QarvNonIncrementalPreflight;

 protected:
  const QarvPreflightStrategyTable& strategyTable() const override;
  bool deletesInDestination() const override { return true; }
};
