#pragma once
// The parts of a run as this engine builds them. Script kinds without a controller get none, and
// the run ends with error 1000. The messenger serves the engine's port (opened by the engine's
// entry before it changed identity) and accounts every action; the alerts wait for the answers
// that come through it; the run is announced, logged and reported to the daemon through its
// communication manager.
//
// Owns the alerts for the life of the process, and the messenger until the main controller takes
// it. Threads: the main thread (construction of the main controller) and the run thread.

#include <memory>

#include "QarvRunFactory.h"
#include "QarvScriptController.h"

class MessagePortServer;
class Paths;
class QarvDaemonCommunicationManager;
class QarvDaemonRunRequests;
class QarvRunControl;
class QarvUtilAlert;
class QarvUtilMessenging;
class QarvUtilStatistics;
class RunLoop;

class QarvEngineRunFactory : public QarvRunFactory {
 public:
  // `messageLoop` serves `port`; the messenger runs it on its own thread.
  QarvEngineRunFactory(QarvDaemonCommunicationManager& daemon, const Paths& paths, QarvScript& script,
                       std::unique_ptr<RunLoop> messageLoop, std::unique_ptr<MessagePortServer> port);
  ~QarvEngineRunFactory() override;

  std::unique_ptr<QarvRunStatistics> createStatistics() override;
  std::unique_ptr<QarvRunScriptController> createScriptController(QarvScript& script, bool preview,
                                                                  std::int32_t launchReason) override;
  // The script controller of the script's kind: backup or synchronisation; none for the others.
  static std::unique_ptr<QarvScriptController> scriptControllerFor(QarvScript& script, bool preview,
                                                                   QarvScriptControllerParts parts);
  std::unique_ptr<QarvRunMessenger> createMessenger() override;
  std::unique_ptr<QarvRunLogs> createLogsManager(QarvScript& script) override;
  std::unique_ptr<QarvRunFilterController> createFilterController(QarvScript& script) override;
  QarvRunAlerts* alerts() override;
  PlistDict userPreferences(const QarvScript& script) override;
  std::optional<uid_t> consoleUser() override;

 private:
  // Made once, with the statistics; the script controller reports to it before the main
  // controller owns it.
  QarvUtilMessenging* messenger();
  // The agent shows the alerts; it is started for the user at the console when that user is the
  // script's.
  void launchAgentForScriptUser();

  QarvDaemonCommunicationManager& daemon_;
  const Paths& paths_;
  QarvScript& script_;
  std::unique_ptr<RunLoop> messageLoop_;
  std::unique_ptr<MessagePortServer> port_;
  std::unique_ptr<QarvUtilAlert> alerts_;
  // The statistics made for the main controller (which owns them).
  QarvUtilStatistics* statistics_ = nullptr;
  std::unique_ptr<QarvUtilMessenging> pendingMessenger_;
  QarvUtilMessenging* messenger_ = nullptr;
  // The main controller's flags as the script controller sees them.
  std::unique_ptr<QarvRunControl> runControl_;
  // The after-run requests of the script controller, sent to the daemon.
  std::unique_ptr<QarvDaemonRunRequests> daemonRequests_;
};
