#pragma once
// The run's flags as the main controller keeps them, for the event handlers it drives.
//
// Borrows the main controller, which outlives the copy phase. Threads: any. Never throws.

#include "QarvRunControl.h"

class QarvMainController;

class QarvMainControllerRunControl : public QarvRunControl {
 public:
  explicit QarvMainControllerRunControl(QarvMainController& controller) : controller_(controller) {}

  bool isStopped() const override;
  void setStopped(bool stopped) override;
  void setPaused(bool paused) override;

 private:
  QarvMainController& controller_;
};
