#pragma once
// The after-run requests of a run, sent to the daemon through its communication manager.
//
// Borrows the manager, which outlives the run. Threads: the run thread. Throws MessagePortError
// when the daemon cannot be reached or answers too late.

#include "QarvRunDaemonRequests.h"

class QarvDaemonCommunicationManager;

class QarvDaemonRunRequests : public QarvRunDaemonRequests {
 public:
  explicit QarvDaemonRunRequests(QarvDaemonCommunicationManager& daemon) : daemon_(daemon) {}

  void sleepComputer() override;
  void shutdownComputer() override;
  void launchScriptWhenCurrentScriptFinishWithURL(const std::string& scriptURL) override;

 private:
  QarvDaemonCommunicationManager& daemon_;
};
