#include "StovaneRunEndWatch.h"

#include <thread>

#include "NotificationCenter.h"
#include "Paths.h"
#include "QarvDistributedNotificationNames.h"

StovaneRunEndWatch::StovaneRunEndWatch(const Paths& paths) {
  try {
    auto bus = std::make_unique<NotificationCenter>(loop_, paths.notificationBusFolder());
    // The daemon runs as root (system) or as this user (user mode).
    bus->addObserver(kQarvScriptStoppedDistributedNotificationName, std::nullopt, PeerRule::rootOrSameUser(),
                     [this](const Notification&) { heard_ = true; });
    bus_ = std::move(bus);
  } catch (const std::exception&) {
    // No bus (no folder, no room for a socket): the caller's own deadline is all there is.
  }
}

StovaneRunEndWatch::~StovaneRunEndWatch() = default;

bool StovaneRunEndWatch::wait(std::chrono::milliseconds timeout) {
  if (!bus_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  try {
    loop_.runUntil([this] { return heard_; }, timeout);
  } catch (const std::exception&) {
    // A broken bus source: the caller asks the daemon again as it would after a timeout.
  }
  const bool heard = heard_;
  heard_ = false;
  return heard;
}
