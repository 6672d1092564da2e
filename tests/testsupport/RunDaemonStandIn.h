#pragma once
// Test-only: the daemon's port as an engine run uses it (ping, preferences, the run's start, its
// log entries and its results), served in the test's process so that a test can read what a real
// engine reported. Header-only: it speaks the support library's messages, which the test programs
// link and this folder's library does not.
//
// Threads: the port is served on a thread of its own; results() and logEntries() from any thread.
// Throws what ServedPort throws when the socket cannot be made.

#include <mutex>
#include <optional>
#include <vector>

#include "Paths.h"
#include "PlistValue.h"
#include "QarvDaemonMessage.h"
#include "ServedPort.h"

class RunDaemonStandIn {
 public:
  explicit RunDaemonStandIn(const Paths& paths) : port_(paths.runtimeFolder(), kQarvDaemonPortName, 0666) {
    MessagePortServer& server = port_.server();
    server.setHandler(kQarvMsgPing, PeerRule::anyone(), [](const MessageRequest&) { return PlistValue("pong"); });
    server.setHandler(kQarvMsgPreferences, PeerRule::anyone(), [this](const MessageRequest&) {
      std::lock_guard lock(mutex_);
      return PlistValue(preferences_);
    });
    server.setHandler(kQarvMsgStartScript, PeerRule::anyone(),
                      [](const MessageRequest&) { return PlistValue(PlistDict{}); });
    server.setHandler(kQarvMsgAddLogEntry, PeerRule::anyone(),
                      [this](const MessageRequest& request) -> std::optional<PlistValue> {
                        std::lock_guard lock(mutex_);
                        logEntries_.push_back(request.payload.value_or(PlistValue()));
                        return std::nullopt;
                      });
    server.setHandler(kQarvMsgStopScriptWithResults, PeerRule::anyone(),
                      [this](const MessageRequest& request) -> std::optional<PlistValue> {
                        std::lock_guard lock(mutex_);
                        results_.push_back(request.payload.value_or(PlistValue()));
                        return std::nullopt;
                      });
    port_.start();
  }
  // What the preferences request answers from now on (empty at first).
  void setPreferences(PlistDict preferences) {
    std::lock_guard lock(mutex_);
    preferences_ = std::move(preferences);
  }
  std::vector<PlistValue> results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::vector<PlistValue> logEntries() {
    std::lock_guard lock(mutex_);
    return logEntries_;
  }

 private:
  std::mutex mutex_;
  std::vector<PlistValue> results_;
  std::vector<PlistValue> logEntries_;
  PlistDict preferences_;
  ServedPort port_;  // last: it stops serving before the state its handlers use goes
};
