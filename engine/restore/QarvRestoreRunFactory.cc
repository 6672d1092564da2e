/*
 * Builds a restore run's parts in answer to the run machinery's create calls. createStatistics
 * must come first, because the messenger is built lazily from those statistics. The messenger is
 * lent to the server's port as soon as it exists, and messenger_ still reaches it after
 * createMessenger has moved ownership out. The script controller shares the same statistics,
 * messenger and alerts, and the messenger is given that controller's action queue.
 */
#include "QarvRestoreRunFactory.h"

#include "MessagePortServer.h"
#include "QarvLentMessenger.h"
#include "QarvMainController.h"
#include "QarvMainControllerRunControl.h"
#include "QarvRestoreScript.h"
#include "QarvRestoreScriptController.h"
#include "QarvUtilAlert.h"
#include "QarvUtilFilterController.h"
#include "QarvUtilMessenging.h"
#include "QarvUtilStatistics.h"
#include "RunLoop.h"

QarvRestoreRunFactory::QarvRestoreRunFactory(QarvRestoreScript& script, QarvLentMessenger& lent,
                                             QarvRestoreRunLogs::Deliver results)
    : script_(script), lent_(lent), results_(std::move(results)), alerts_(std::make_unique<QarvUtilAlert>(script)) {}

QarvRestoreRunFactory::~QarvRestoreRunFactory() = default;

std::unique_ptr<QarvRunStatistics> QarvRestoreRunFactory::createStatistics() {
  auto statistics = std::make_unique<QarvUtilStatistics>();
  statistics_ = statistics.get();
  return statistics;
}

QarvUtilMessenging* QarvRestoreRunFactory::messenger() {
  // Returns null until statistics exist; after that, every call returns the one messenger built
  // here.
  if (messenger_ || !statistics_) return messenger_;
  pendingMessenger_ = std::make_unique<QarvUtilMessenging>(
      QarvUtilMessengingParts{*statistics_, script_, *alerts_, nullptr, nullptr, std::string()});
  messenger_ = pendingMessenger_.get();
  lent_.set(messenger_);
  return messenger_;
}

std::unique_ptr<QarvRunScriptController> QarvRestoreRunFactory::createScriptController(QarvScript&, bool,
                                                                                       std::int32_t) {
  QarvMainController* controller = QarvMainController::sharedInstance();
  QarvUtilMessenging* reporter = messenger();
  // No controller is made without a shared main controller, statistics or a messenger.
  if (!controller || !statistics_ || !reporter) return nullptr;
  runControl_ = std::make_unique<QarvMainControllerRunControl>(*controller);
  QarvScriptControllerParts parts{*runControl_, *statistics_, *reporter, alerts_.get(), nullptr};
  auto scriptController = std::make_unique<QarvRestoreScriptController>(script_, parts);
  reporter->setActionQueue(&scriptController->actionQueue());
  return scriptController;
}

std::unique_ptr<QarvRunMessenger> QarvRestoreRunFactory::createMessenger() {
  messenger();
  // A second call returns null, because pendingMessenger_ has already been moved out, while
  // messenger_ still points at the object.
  return std::move(pendingMessenger_);
}

std::unique_ptr<QarvRunLogs> QarvRestoreRunFactory::createLogsManager(QarvScript& script) {
  // Passes statistics_ as it is at this moment, so if createStatistics has not run yet, the logs
  // get null.
  return std::make_unique<QarvRestoreRunLogs>(script, statistics_, results_);
}

std::unique_ptr<QarvRunFilterController> QarvRestoreRunFactory::createFilterController(QarvScript& script) {
  return std::make_unique<QarvUtilFilterController>(script);
}

QarvRunAlerts* QarvRestoreRunFactory::alerts() { return alerts_.get(); }
