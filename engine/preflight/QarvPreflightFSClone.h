#pragma once
// Backup strategy: Makes the destination equal to the source, newer destination items and attributes included.
//
// Ownership, threads and throws: see QarvPreflight.

#include "QarvNonIncrementalPreflight.h"

class QarvPreflightFSClone : public QarvNonIncrementalPreflight {
 public:
  using QarvNonIncrementalPreflight::QarvNonIncrementalPreflight;

 protected:
  const QarvPreflightStrategyTable& strategyTable() const override;
  bool deletesInDestination() const override { return true; }
};
