#pragma once
// Wake-up recorded in a plain file, for tests and demos: the file holds the date as Unix seconds
// and in UTC ("1767225600 2026-01-01T00:00:00Z"); cancel() removes it. Written atomically.
// Main thread of the daemon; throws std::system_error naming the file.

#include <string>

#include "QarvDaemonWakeUp.h"

class QarvFileWakeUp : public QarvDaemonWakeUp {
 public:
  explicit QarvFileWakeUp(std::string path) : path_(std::move(path)) {}

  void set(PlistDate date) override;
  void cancel() override;
  std::string describe() const override { return "file " + path_; }

 private:
  std::string path_;
};
