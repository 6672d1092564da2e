#pragma once
// For the tests of the script controllers only: a run factory that gives the main controller the
// engine's own statistics, messenger (on a private port in `folder`), filters and script
// controller of the script's kind, without a daemon or an agent. The factory owns alerts on a fast
// clock, which the messenger shows; the controller gets the alerts the test passes (the factory's own when none)
// and the daemon requests the test passes (none: the after-run request is not made). The run's
// outcome is kept in `result` and `error`. Threads: the test's and the run's. The create calls
// throw what the engine's parts throw.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Clock.h"
#include "MessagePortServer.h"
#include "QarvBackupScript.h"
#include "QarvBackupScriptController.h"
#include "QarvCopyObjectException.h"
#include "QarvEngineRunFactory.h"
#include "QarvMainController.h"
#include "QarvMainControllerRunControl.h"
#include "QarvRunDaemonRequests.h"
#include "QarvRunFactory.h"
#include "QarvUtilAlert.h"
#include "QarvUtilFilterController.h"
#include "QarvUtilMessenging.h"
#include "QarvUtilStatistics.h"
#include "RunLoop.h"

class RunTestFactory : public QarvRunFactory {
 public:
  RunTestFactory(QarvScript& script, const std::string& folder, QarvRunAlerts* controllerAlerts = nullptr,
                 QarvRunDaemonRequests* daemon = nullptr)
      : script_(script),
        folder_(folder),
        ownAlerts_(script, {}, fastClock_),
        controllerAlerts_(controllerAlerts ? controllerAlerts : &ownAlerts_),
        daemon_(daemon) {}

  std::unique_ptr<QarvRunStatistics> createStatistics() override {
    auto statistics = std::make_unique<QarvUtilStatistics>();
    statistics_ = statistics.get();
    return statistics;
  }
  std::unique_ptr<QarvRunScriptController> createScriptController(QarvScript& script, bool preview,
                                                                  std::int32_t) override {
    auto loop = std::make_unique<RunLoop>();
    auto port = std::make_unique<MessagePortServer>(*loop, folder_, "engine-port");
    messenger_ = std::make_unique<QarvUtilMessenging>(
        QarvUtilMessengingParts{*statistics_, script_, ownAlerts_, std::move(loop), std::move(port), folder_});
    control_ = std::make_unique<QarvMainControllerRunControl>(*QarvMainController::sharedInstance());
    auto controller = QarvEngineRunFactory::scriptControllerFor(
        script, preview, QarvScriptControllerParts{*control_, *statistics_, *messenger_, controllerAlerts_, daemon_});
    if (controller) messenger_->setActionQueue(&controller->actionQueue());
    return controller;
  }
  std::unique_ptr<QarvRunMessenger> createMessenger() override { return std::move(messenger_); }
  std::unique_ptr<QarvRunLogs> createLogsManager(QarvScript&) override {
    return std::make_unique<RecordedLogs>(*this);
  }
  std::unique_ptr<QarvRunFilterController> createFilterController(QarvScript& script) override {
    return std::make_unique<QarvUtilFilterController>(script);
  }
  QarvRunAlerts* alerts() override { return controllerAlerts_; }
  PlistDict userPreferences(const QarvScript&) override { return {}; }
  std::optional<uid_t> consoleUser() override { return std::nullopt; }

  // The alerts the messenger shows; a test answers them as the user would.
  QarvUtilAlert& ownAlerts() { return ownAlerts_; }

  // The run's outcome as the daemon would have received it: 0 for success, else the error number
  // and the error itself.
  int result = -1;
  std::optional<QarvCopyObjectException> error;

 private:
  class RecordedLogs : public QarvRunLogs {
   public:
    explicit RecordedLogs(RunTestFactory& factory) : factory_(factory) {}
    void writeSuccessfulResults() override { factory_.result = 0; }
    void writeExceptionResults(const QarvCopyObjectException& exception) override {
      factory_.result = exception.getQarvErrorCode();
      factory_.error = exception;
    }

   private:
    RunTestFactory& factory_;
  };

  QarvScript& script_;
  std::string folder_;
  Clock fastClock_{0.001};
  QarvUtilAlert ownAlerts_;
  QarvRunAlerts* controllerAlerts_;
  QarvRunDaemonRequests* daemon_;
  QarvUtilStatistics* statistics_ = nullptr;
  std::unique_ptr<QarvUtilMessenging> messenger_;
  std::unique_ptr<QarvRunControl> control_;
};
