/*
 * Holds the run loop and paths that daemon managers share. The most recently constructed instance
 * becomes the one current() returns, and the notification bus is made only on the first call to
 * notifications(). now() and timerDelay() are static and need no instance.
 */
#include "QarvDaemonEnvironment.h"

#include <algorithm>
#include <stdexcept>

#include "Clock.h"
#include "SystemLog.h"

namespace {
QarvDaemonEnvironment* installed = nullptr;
}

QarvDaemonEnvironment::QarvDaemonEnvironment(RunLoop& loop, Paths paths) : loop_(loop), paths_(std::move(paths)) {
  installed = this;
}

QarvDaemonEnvironment::~QarvDaemonEnvironment() {
  // Clears the pointer only if it still names this instance, so destroying an older one leaves a
  // newer one installed.
  if (installed == this) installed = nullptr;
}

QarvDaemonEnvironment& QarvDaemonEnvironment::current() {
  if (!installed) throw std::logic_error("daemon environment used before the daemon started");
  return *installed;
}

NotificationCenter& QarvDaemonEnvironment::notifications() {
  if (!notifications_) {
    notifications_ = std::make_unique<NotificationCenter>(loop_, paths_.notificationBusFolder());
    notifications_->setLog([](const std::string& line) { SystemLog::write(line); });
  }
  return *notifications_;
}

PlistDate QarvDaemonEnvironment::now() {
  return PlistDate::fromUnix(
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::chrono::milliseconds QarvDaemonEnvironment::timerDelay(std::chrono::milliseconds nominal) {
  auto real = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::shared().scaled(nominal));
  // Scaling can shrink a short wait below a millisecond. The cast then truncates it to 0, and the
  // floor raises it to 1 ms, so a timer is never armed with zero.
  return std::max(real, std::chrono::milliseconds(1));
}
