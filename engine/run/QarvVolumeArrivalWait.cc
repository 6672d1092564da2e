#include "QarvVolumeArrivalWait.h"

#include <optional>
#include <system_error>
#include <thread>

#include "MountChangeWatcher.h"
#include "SystemLog.h"

namespace {

// How soon a dismissal is tried again when the volume came before the alert was shown.
constexpr std::chrono::milliseconds kDismissRetry{20};

}  // namespace

bool QarvVolumeArrivalWait::wait(const PlistDict& alertInfo, const std::function<bool()>& arrived) {
  std::optional<MountChangeWatcher> watcher;
  try {
    watcher.emplace();
  } catch (const std::system_error& failure) {
    SystemLog::write(std::string("Cannot watch for the volume to be connected: ") + failure.what());
  }
  std::atomic<bool> came{false};
  std::atomic<bool> done{false};
  std::thread watching;
  if (watcher) watching = std::thread([&] { watch(*watcher, arrived, came, done); });
  alerts_.waitForAlert(alert_, alertInfo, waitSeconds_);
  done = true;
  if (watching.joinable()) {
    watcher->wake();
    watching.join();
  }
  return came || arrived();
}

void QarvVolumeArrivalWait::watch(MountChangeWatcher& watcher, const std::function<bool()>& arrived,
                                  std::atomic<bool>& came, const std::atomic<bool>& done) {
  const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.scaled(kCheckInterval));
  while (!done) {
    if (!came && arrived()) came = true;
    // Dismissed only while it is the current alert: the wait may not have shown it yet.
    if (came && alerts_.answerCurrentAlertIf(alert_, QarvAlertResultDismissed)) return;
    watcher.wait(came ? kDismissRetry : interval);
  }
}
