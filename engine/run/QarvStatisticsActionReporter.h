#pragma once
// Accounts the actions of a run in its statistics when the engine has no messenger to do it: each
// planned action as the comparison files it, each finished action by its outcome. It shows
// nothing to anybody, so its interface calls only keep the state they are asked to keep.
//
// Borrows the statistics. Threads: any; the statistics guard themselves and the current action
// is atomic. Never throws.

#include <atomic>

#include "QarvCopyActionReporter.h"
#include "QarvRunMessenger.h"

class QarvUtilStatistics;

class QarvStatisticsActionReporter : public QarvRunMessenger, public QarvCopyActionReporter {
 public:
  explicit QarvStatisticsActionReporter(QarvUtilStatistics& statistics) : statistics_(statistics) {}

  void sendPreflightAction(const QarvObjectAction& action);

  // QarvCopyActionReporter
  void sendCopyAction(QarvObjectAction& action) override;
  void addUnfinishedCopyAction(const QarvObjectAction& action) override;
  void removeUnfinishedCopyAction(const QarvObjectAction& action) override;

  // QarvRunMessenger
  void setButtonEnabled(QarvInterfaceButton, bool) override {}
  void setShouldDisplayPreflightActionsTable(bool) override {}
  void setAskingPreflightActionTableContinue(bool asking) override { asking_ = asking; }
  bool isAskingPreflightActionTableContinue() const override { return asking_; }
  void displayMessageInsteadOfCurrentAction(const std::string&) override {}
  // Planned actions are accounted as they are filed: nothing is pending.
  void waitForAllActionsToBeProcessed() override {}
  void setCurrentAction(QarvRunAction* action) override { current_ = action; }
  bool currentActionCanHandleStop() override;
  void sendStopped() override {}
  void sendFinished() override {}
  void sendError(const QarvCopyObjectException&) override {}
  void waitForQrvInterfaceIfLaunched() override {}

 private:
  QarvUtilStatistics& statistics_;
  std::atomic<bool> asking_{false};
  std::atomic<QarvRunAction*> current_{nullptr};
};
