#pragma once
// A test's requests to a daemon's port, sent over a fresh connection as any client sends them.
// Any thread of the test, also a forked child that dropped to another user. Throws what
// MessagePortClient throws (MessagePortError when the port is missing or does not answer).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "PlistValue.h"

// The daemon's port name, as every client of the daemon knows it.
inline constexpr const char* kDaemonUnderTestPortName = "Quarnel StovaneDaemon";

// Sends `message` with `argument` to the daemon's port in `folder` and waits up to `timeout` for
// its reply; nothing for an empty reply.
std::optional<PlistValue> request(const std::string& folder, std::int32_t message,
                                  const std::optional<PlistValue>& argument = std::nullopt,
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Whether `reply` is the boolean true.
bool isTrue(const std::optional<PlistValue>& reply);

// Sends `message` every 20 ms until the daemon answers true; false when it has not after about 5 s.
bool waitForTrue(const std::string& folder, std::int32_t message);
