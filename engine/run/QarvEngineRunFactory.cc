/*
 * Builds the parts of one run and ties them together. The statistics are made first and kept only
 * as a borrowed pointer. The messenger is built lazily from them, together with the port and its
 * loop, and both the script controller and the main controller reach that same messenger.
 * createStatistics must therefore run before a messenger or script controller can exist. The
 * messenger can be built only once, since building it moves the port and loop out of the factory.
 * The alerts are made at construction and can ask the daemon to start the agent.
 */
#include "QarvEngineRunFactory.h"

#include "ConsoleUser.h"
#include "MessagePortServer.h"
#include "Paths.h"
#include "QarvBackupScript.h"
#include "QarvBackupScriptController.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvDaemonRunRequests.h"
#include "QarvMainController.h"
#include "QarvMainControllerRunControl.h"
#include "QarvScript.h"
#include "QarvSynchronisationScriptController.h"
#include "QarvSynchronizeScript.h"
#include "QarvUtilAlert.h"
#include "QarvUtilFilterController.h"
#include "QarvUtilLogsManager.h"
#include "QarvUtilMessenging.h"
#include "QarvUtilStatistics.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UxLoginLogoutNotifier.h"

QarvEngineRunFactory::QarvEngineRunFactory(QarvDaemonCommunicationManager& daemon, const Paths& paths,
                                           QarvScript& script, std::unique_ptr<RunLoop> messageLoop,
                                           std::unique_ptr<MessagePortServer> port)
    : daemon_(daemon),
      paths_(paths),
      script_(script),
      messageLoop_(std::move(messageLoop)),
      port_(std::move(port)),
      alerts_(std::make_unique<QarvUtilAlert>(script, [this] { launchAgentForScriptUser(); })) {}

QarvEngineRunFactory::~QarvEngineRunFactory() = default;

std::unique_ptr<QarvRunStatistics> QarvEngineRunFactory::createStatistics() {
  auto statistics = std::make_unique<QarvUtilStatistics>();
  // The caller owns the statistics; this pointer stays valid only while they live.
  statistics_ = statistics.get();
  return statistics;
}

QarvUtilMessenging* QarvEngineRunFactory::messenger() {
  // Returns the existing messenger. While there are no statistics it returns null. Once the port
  // has been moved out, a missing messenger stays missing.
  if (messenger_ || !statistics_ || !port_) return messenger_;
  pendingMessenger_ = std::make_unique<QarvUtilMessenging>(QarvUtilMessengingParts{
      *statistics_, script_, *alerts_, std::move(messageLoop_), std::move(port_), paths_.notificationBusFolder()});
  // messenger_ keeps pointing at the object after createMessenger moves ownership out of
  // pendingMessenger_.
  messenger_ = pendingMessenger_.get();
  return messenger_;
}

std::unique_ptr<QarvRunScriptController> QarvEngineRunFactory::createScriptController(QarvScript& script,
                                                                                      bool preview, std::int32_t) {
  QarvMainController* controller = QarvMainController::sharedInstance();
  QarvUtilMessenging* reporter = messenger();
  // Null when there is no main controller, no statistics or no messenger, as happens before
  // createStatistics has run.
  if (!controller || !statistics_ || !reporter) return nullptr;
  runControl_ = std::make_unique<QarvMainControllerRunControl>(*controller);
  daemonRequests_ = std::make_unique<QarvDaemonRunRequests>(daemon_);
  QarvScriptControllerParts parts{*runControl_, *statistics_, *reporter, alerts(), daemonRequests_.get()};
  std::unique_ptr<QarvScriptController> scriptController = scriptControllerFor(script, preview, parts);
  // A script kind with no controller leaves the messenger without a queue and returns null.
  if (scriptController) reporter->setActionQueue(&scriptController->actionQueue());
  return scriptController;
}

std::unique_ptr<QarvScriptController> QarvEngineRunFactory::scriptControllerFor(QarvScript& script, bool preview,
                                                                               QarvScriptControllerParts parts) {
  // Backup is tried first, so a type deriving from both script kinds would get a backup
  // controller.
  if (auto* backup = dynamic_cast<QarvBackupScript*>(&script))
    return std::make_unique<QarvBackupScriptController>(*backup, preview, parts);
  if (auto* synchronisation = dynamic_cast<QarvSynchronizeScript*>(&script))
    return std::make_unique<QarvSynchronisationScriptController>(*synchronisation, preview, parts);
  return nullptr;
}

std::unique_ptr<QarvRunMessenger> QarvEngineRunFactory::createMessenger() {
  // Builds the messenger if needed, then hands over ownership. A second call returns null, while
  // messenger_ still points at the handed-over object.
  messenger();
  return std::move(pendingMessenger_);
}

std::unique_ptr<QarvRunLogs> QarvEngineRunFactory::createLogsManager(QarvScript& script) {
  // statistics_ is passed as it stands, which is null if createStatistics has not run.
  return std::make_unique<QarvUtilLogsManager>(daemon_, script, userPreferences(script), statistics_);
}

std::unique_ptr<QarvRunFilterController> QarvEngineRunFactory::createFilterController(QarvScript& script) {
  return std::make_unique<QarvUtilFilterController>(script);
}

QarvRunAlerts* QarvEngineRunFactory::alerts() { return alerts_.get(); }

PlistDict QarvEngineRunFactory::userPreferences(const QarvScript& script) {
  return daemon_.userPreferencesForUID(script.uid());
}

std::optional<uid_t> QarvEngineRunFactory::consoleUser() {
  // The login notifier's answer is used when one exists; otherwise the console session is asked
  // directly.
  if (UxLoginLogoutNotifier* notifier = UxLoginLogoutNotifier::sharedInstance()) return notifier->currentUID();
  std::optional<ConsoleUser::Session> session = ConsoleUser().current();
  if (!session) return std::nullopt;
  return session->uid;
}

void QarvEngineRunFactory::launchAgentForScriptUser() {
  std::optional<uid_t> console = consoleUser();
  // With no console user, or a different one, nothing is sent.
  if (!console || *console != script_.uid()) return;
  try {
    // A daemon error is logged, not thrown, so the alert that triggered this goes on.
    daemon_.send(kQarvMsgLaunchAlert, std::nullopt, false);
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Cannot ask the daemon to start the agent: ") + failure.what());
  }
}
