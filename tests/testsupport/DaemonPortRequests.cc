/*
 * Helpers that each open a new MessagePortClient to the daemon's port for one request, plus a poll
 * that repeats a request until the reply is the boolean true.
 */
#include "DaemonPortRequests.h"

#include <thread>

#include "MessagePortClient.h"

std::optional<PlistValue> request(const std::string& folder, std::int32_t message,
                                  const std::optional<PlistValue>& argument, std::chrono::milliseconds timeout) {
  MessagePortClient client(folder, kDaemonUnderTestPortName);
  return client.sendRequest(message, argument, true, timeout);
}

bool isTrue(const std::optional<PlistValue>& reply) { return reply && reply->isBool() && reply->boolean(); }

bool waitForTrue(const std::string& folder, std::int32_t message) {
  // 250 tries 20 ms apart give about 5 s of sleep, plus the time each request itself takes.
  for (int attempt = 0; attempt < 250; ++attempt) {
    if (isTrue(request(folder, message))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
