#pragma once
// Backup strategy: Rewrites every file, changed or not, and deletes nothing (restores).
//
// Ownership, threads and throws: see QarvPreflight.

#include "QarvNonIncrementalPreflight.h"

class QarvPreflightFSOverideDest : public QarvNonIncrementalPreflight {
 public:
  using QarvNonIncrementalPreflight::QarvNonIncrementalPreflight;

 protected:
  const QarvPreflightStrategyTable& strategyTable() const override;
  bool deletesInDestination() const override { return false; }
};
