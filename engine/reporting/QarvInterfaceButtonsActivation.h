#pragma once
// Which of the interface's four buttons (play, pause, stop, skip) may be offered now; all off at
// first. The parts of the run switch them as they work; every update publishes them.
// Threads: any; each flag is an atomic. Never throws beyond std::bad_alloc.

#include <array>
#include <atomic>

#include "PlistValue.h"
#include "QarvRunMessenger.h"

class QarvInterfaceButtonsActivation {
 public:
  void setEnabled(QarvInterfaceButton button, bool enabled);
  bool isEnabled(QarvInterfaceButton button) const;
  // {"play", "pause", "stop", "skip"} with boolean values.
  PlistDict copyPropertyListValue() const;

 private:
  std::array<std::atomic<bool>, 4> enabled_{};
};
