#include "QarvEngineRunFactory.h"

#include "ConsoleUser.h"
#include "QarvBackupScript.h"
#include "QarvBackupScriptController.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvMainController.h"
#include "QarvMainControllerRunControl.h"
#include "QarvRunDaemonReport.h"
#include "QarvScript.h"
#include "QarvUtilFilterController.h"
#include "QarvUtilStatistics.h"

QarvEngineRunFactory::QarvEngineRunFactory(QarvDaemonCommunicationManager& daemon) : daemon_(daemon) {}

QarvEngineRunFactory::~QarvEngineRunFactory() = default;

std::unique_ptr<QarvRunStatistics> QarvEngineRunFactory::createStatistics() {
  auto statistics = std::make_unique<QarvUtilStatistics>();
  statistics_ = statistics.get();
  return statistics;
}

std::unique_ptr<QarvRunScriptController> QarvEngineRunFactory::createScriptController(QarvScript& script,
                                                                                      bool preview, std::int32_t) {
  QarvMainController* controller = QarvMainController::sharedInstance();
  if (!controller || !statistics_) return nullptr;
  runControl_ = std::make_unique<QarvMainControllerRunControl>(*controller);
  QarvScriptControllerParts parts{*runControl_, *statistics_, alerts()};
  if (auto* backup = dynamic_cast<QarvBackupScript*>(&script))
    return std::make_unique<QarvBackupScriptController>(*backup, preview, parts);
  return nullptr;
}

std::unique_ptr<QarvRunMessenger> QarvEngineRunFactory::createMessenger() { return nullptr; }

std::unique_ptr<QarvRunLogs> QarvEngineRunFactory::createLogsManager(QarvScript& script) {
  return std::make_unique<QarvRunDaemonReport>(daemon_, script);
}

std::unique_ptr<QarvRunFilterController> QarvEngineRunFactory::createFilterController(QarvScript& script) {
  return std::make_unique<QarvUtilFilterController>(script);
}

QarvRunAlerts* QarvEngineRunFactory::alerts() { return nullptr; }

PlistDict QarvEngineRunFactory::userPreferences(const QarvScript& script) {
  return daemon_.userPreferencesForUID(script.uid());
}

std::optional<uid_t> QarvEngineRunFactory::consoleUser() {
  std::optional<ConsoleUser::Session> session = ConsoleUser().current();
  if (!session) return std::nullopt;
  return session->uid;
}
