#pragma once
// Backup strategy: Like the clone, but deletes nothing and leaves the attributes of a newer destination folder alone.
//
// Ownership, threads and throws: see QarvPreflight.

#include "QarvNonIncrementalPreflight.h"

class QarvPreflightFSCloneWithoutDeletingDest : public QarvNonIncrementalPreflight {
 public:
  using QarvNonIncrementalPreflight::QarvNonIncrementalPreflight;

 protected:
  const QarvPreflightStrategyTable& strategyTable() const override;
  bool deletesInDestination() const override { return false; }
};
