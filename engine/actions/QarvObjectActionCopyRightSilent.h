#pragma once
// A copy to the destination that the statistics do not count: files the run writes for itself.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionCopyRight.h"

class QarvObjectActionCopyRightSilent : public QarvObjectActionCopyRight {
 public:
  using QarvObjectActionCopyRight::QarvObjectActionCopyRight;

  bool shouldCountInStats() const override { return false; }
};
