#pragma once
// Deletes a destination folder with everything in it, in one action. The time it takes counts as
// an indeterminate phase of the run. A failure to remove an item directly inside the folder, or
// the folder itself, is the action's error.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionDeleteDirRight.h"

class QarvObjectActionDeleteRightRecursive : public QarvObjectActionDeleteDirRight {
 public:
  using QarvObjectActionDeleteDirRight::QarvObjectActionDeleteDirRight;

 protected:
  void internalRun() override;
};
