#include "QarvEngineRunFactory.h"

#include "ConsoleUser.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvRunDaemonReport.h"
#include "QarvScript.h"

std::unique_ptr<QarvRunStatistics> QarvEngineRunFactory::createStatistics() { return nullptr; }

std::unique_ptr<QarvRunScriptController> QarvEngineRunFactory::createScriptController(QarvScript&, bool,
                                                                                      std::int32_t) {
  return nullptr;
}

std::unique_ptr<QarvRunMessenger> QarvEngineRunFactory::createMessenger() { return nullptr; }

std::unique_ptr<QarvRunLogs> QarvEngineRunFactory::createLogsManager(QarvScript& script) {
  return std::make_unique<QarvRunDaemonReport>(daemon_, script);
}

std::unique_ptr<QarvRunFilterController> QarvEngineRunFactory::createFilterController(QarvScript&) {
  return nullptr;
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
