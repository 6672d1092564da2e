#pragma once
// The parts of a run as this engine builds them. Script kinds without a controller get none, and
// the run ends with error 1000; parts the engine has no implementation of are null, and the main
// controller runs without them. The run is announced and reported to the daemon through its
// communication manager.
//
// Threads: the main thread (construction of the main controller) and the run thread.

#include <memory>

#include "QarvRunFactory.h"

class QarvDaemonCommunicationManager;
class QarvRunControl;
class QarvUtilStatistics;

class QarvEngineRunFactory : public QarvRunFactory {
 public:
  explicit QarvEngineRunFactory(QarvDaemonCommunicationManager& daemon);
  ~QarvEngineRunFactory() override;

  std::unique_ptr<QarvRunStatistics> createStatistics() override;
  std::unique_ptr<QarvRunScriptController> createScriptController(QarvScript& script, bool preview,
                                                                  std::int32_t launchReason) override;
  std::unique_ptr<QarvRunMessenger> createMessenger() override;
  std::unique_ptr<QarvRunLogs> createLogsManager(QarvScript& script) override;
  std::unique_ptr<QarvRunFilterController> createFilterController(QarvScript& script) override;
  QarvRunAlerts* alerts() override;
  PlistDict userPreferences(const QarvScript& script) override;
  std::optional<uid_t> consoleUser() override;

 private:
  QarvDaemonCommunicationManager& daemon_;
  // The statistics made for the main controller (which owns them), handed to the script
  // controller it makes next.
  QarvUtilStatistics* statistics_ = nullptr;
  // The main controller's flags as the script controller sees them.
  std::unique_ptr<QarvRunControl> runControl_;
};
