#pragma once
// The back-end that leaves the computer alone: the action is only logged.

#include "QarvDaemonPower.h"
#include "SystemLog.h"

class QarvNoPower : public QarvDaemonPower {
 public:
  void carryOut(Action action) override {
    SystemLog::write(std::string("power back-end none: the computer does not ") + nameOf(action));
  }
  std::string describe() const override { return "none"; }
};
