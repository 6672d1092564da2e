#pragma once
// The parts of a restore run inside the restore server: the restore script controller, a
// messenger without a port of its own (the server lends it to the run requests of its port, see
// QarvLentMessenger), alerts that clients see and answer through that port, the run's filters,
// and results handed back to the server instead of a run log.
//
// Owns the alerts, the run control and the messenger until the main controller takes it; one per
// restore. Threads: the restore's run thread.

#include <memory>

#include "QarvRestoreRunLogs.h"
#include "QarvRunFactory.h"

class QarvLentMessenger;
class QarvRestoreScript;
class QarvRunControl;
class QarvUtilAlert;
class QarvUtilMessenging;
class QarvUtilStatistics;

class QarvRestoreRunFactory : public QarvRunFactory {
 public:
  QarvRestoreRunFactory(QarvRestoreScript& script, QarvLentMessenger& lent, QarvRestoreRunLogs::Deliver results);
  ~QarvRestoreRunFactory() override;

  std::unique_ptr<QarvRunStatistics> createStatistics() override;
  std::unique_ptr<QarvRunScriptController> createScriptController(QarvScript& script, bool preview,
                                                                  std::int32_t launchReason) override;
  std::unique_ptr<QarvRunMessenger> createMessenger() override;
  std::unique_ptr<QarvRunLogs> createLogsManager(QarvScript& script) override;
  std::unique_ptr<QarvRunFilterController> createFilterController(QarvScript& script) override;
  QarvRunAlerts* alerts() override;
  PlistDict userPreferences(const QarvScript&) override { return {}; }
  std::optional<uid_t> consoleUser() override { return std::nullopt; }

 private:
  QarvUtilMessenging* messenger();

  QarvRestoreScript& script_;
  QarvLentMessenger& lent_;
  QarvRestoreRunLogs::Deliver results_;
  std::unique_ptr<QarvUtilAlert> alerts_;
  QarvUtilStatistics* statistics_ = nullptr;
  std::unique_ptr<QarvUtilMessenging> pendingMessenger_;
  QarvUtilMessenging* messenger_ = nullptr;
  std::unique_ptr<QarvRunControl> runControl_;
};
