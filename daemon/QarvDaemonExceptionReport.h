#pragma once
// The daemon's log line for an exception that reached the top of a callback: its name, reason,
// user information and description. Any thread.

#include <exception>

class QarvDaemonExceptionReport {
 public:
  static void log(const std::exception& e);
};
