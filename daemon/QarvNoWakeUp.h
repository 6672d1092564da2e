#pragma once
// The back-end that never wakes the computer: runs due while it sleeps start when it wakes.

#include "QarvDaemonWakeUp.h"

class QarvNoWakeUp : public QarvDaemonWakeUp {
 public:
  void set(PlistDate) override {}
  void cancel() override {}
  std::string describe() const override { return "none"; }
};
