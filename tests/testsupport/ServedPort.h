#pragma once
// Test-only: a message port served on a thread of its own, for tests that stand in for the daemon
// or another peer. Handlers are set through server() before start(); the loop stops and the thread
// is joined when the object goes.
//
// Throws what MessagePortServer throws when the socket cannot be made.

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>

#include "MessagePortServer.h"
#include "RunLoop.h"

class ServedPort {
 public:
  ServedPort(const std::string& folder, const std::string& name, mode_t socketMode)
      : server_(std::make_unique<MessagePortServer>(loop_, folder, name, socketMode)) {}
  ~ServedPort() {
    if (!thread_.joinable()) return;
    loop_.stop();
    thread_.join();
  }
  ServedPort(const ServedPort&) = delete;
  ServedPort& operator=(const ServedPort&) = delete;

  MessagePortServer& server() { return *server_; }
  void start() {
    thread_ = std::thread([this] { loop_.run(); });
  }

 private:
  RunLoop loop_;
  std::unique_ptr<MessagePortServer> server_;
  std::thread thread_;
};
