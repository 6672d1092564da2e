#pragma once
// Removes, with everything in it, a destination item this system left behind: the temporary
// sibling of a copy that was cut short. It is housekeeping, not one of the deletions the run
// plans: it is neither counted with them (so it raises no deletion warning) nor withdrawn with
// them, and it runs with the deletions, before anything is copied.
//
// Threads and ownership as QarvObjectAction. Throws QarvCopyObjectException 10340 when the item
// or something in it cannot be removed.

#include "QarvObjectActionDeleteRight.h"

class QarvObjectActionRemoveLeftover : public QarvObjectActionDeleteRight {
 public:
  using QarvObjectActionDeleteRight::QarvObjectActionDeleteRight;

  bool shouldCountInStats() const override { return false; }
  bool isDelete() const override { return false; }

 protected:
  void internalRun() override;
};
