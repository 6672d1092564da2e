#pragma once
// Asks for a volume and waits for it: raises an alert (by default 2000: the interface asks the user
// to connect the volume, for up to 30 seconds; 30016 asks the agent to mount a share) while a
// watcher thread checks whether the volume has come, at every change of the mount table and at a
// modest interval besides (attaching a disk does not change the mounts). Once it has come, the
// watcher dismisses the alert, which ends the wait at once.
//
// Borrows the run's alerts. Threads: wait() on the run thread; `arrived` is called on the
// watcher thread, one call at a time. Never throws beyond std::bad_alloc: a watcher that cannot
// be set up leaves the wait to the alert alone.

#include <atomic>
#include <chrono>
#include <functional>

#include "Clock.h"
#include "PlistValue.h"
#include "QarvRunAlerts.h"

class MountChangeWatcher;

class QarvVolumeArrivalWait {
 public:
  // Nominal seconds the alert waits for the volume.
  static constexpr double kWaitSeconds = 30;
  // Nominal time between two checks while the mounts stay the same.
  static constexpr std::chrono::milliseconds kCheckInterval{1000};

  explicit QarvVolumeArrivalWait(QarvRunAlerts& alerts, QarvErrorNumber alert = QarvAlertConnectVolume,
                                 double waitSeconds = kWaitSeconds, const Clock& clock = Clock::shared())
      : alerts_(alerts), alert_(alert), waitSeconds_(waitSeconds), clock_(clock) {}

  // Raises the alert with `alertInfo` and waits; answers whether `arrived` held by the end.
  // `arrived` must not throw.
  bool wait(const PlistDict& alertInfo, const std::function<bool()>& arrived);

 private:
  // The watcher thread: checks until the volume has come and the alert is dismissed, or `done`.
  void watch(MountChangeWatcher& watcher, const std::function<bool()>& arrived, std::atomic<bool>& came,
             const std::atomic<bool>& done);

  QarvRunAlerts& alerts_;
  QarvErrorNumber alert_;
  double waitSeconds_;
  const Clock& clock_;
};
