#pragma once
// Backup strategy: Adds and updates; never deletes, never touches a destination item that is newer.
//
// Ownership, threads and throws: see QarvPreflight.

#include "QarvNonIncrementalPreflight.h"

class QarvPreflightFSBackup : public QarvNonIncrementalPreflight {
 public:
  using QarvNonIncrementalPreflight::QarvNonIncrementalPreflight;

 protected:
  const QarvPreflightStrategyTable& strategyTable() const override;
  bool deletesInDestination() const override { return false; }
};
