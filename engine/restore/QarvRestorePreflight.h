#pragma once
// The comparison of a restore: every item of the backup is written into the destination, nothing
// there is deleted. Unless replacing was asked for, an item that already exists at the
// destination is kept as it is and reported as an item error (10300), and folders that exist on
// both sides are walked without their attributes being changed.
//
// Ownership, threads and throws: see QarvPreflight.

#include "QarvPreflightFSOverideDest.h"

class QarvRestorePreflight : public QarvPreflightFSOverideDest {
 public:
  QarvRestorePreflight(QarvFSObjectInfo* source, QarvFSObjectInfo* destination, QarvPreflightContext& context,
                       bool replace)
      : QarvPreflightFSOverideDest(source, destination, context), replace_(replace) {}

  void decide(QarvPreflightDecision decision, QarvFSObjectInfo* left, QarvFSObjectInfo* right) override;

 private:
  const bool replace_;
};
