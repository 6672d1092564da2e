#pragma once
// Power actions recorded in a plain file, for tests and demos: each action appends its word
// ("sleep" or "shutdown") and a newline to the file, made with mode 0644 when missing.
// Main thread of the daemon; carryOut() throws std::system_error naming the file.

#include <string>

#include "QarvDaemonPower.h"

class QarvFilePower : public QarvDaemonPower {
 public:
  explicit QarvFilePower(std::string path) : path_(std::move(path)) {}

  void carryOut(Action action) override;
  std::string describe() const override { return "file " + path_; }

 private:
  std::string path_;
};
