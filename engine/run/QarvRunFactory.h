#pragma once
// Makes the parts the main controller owns for one run, and gives it the few facts of the world
// it needs (the script user's preferences, who sits at the console). The engine's own factory
// builds the real parts; tests give the controller parts of their own.
//
// Parts the engine does not have for a script return null (a script kind without a controller);
// the main controller then ends the run with error 1000. Threads: the thread that builds the main
// controller and the run thread. The create calls may throw QarvCopyObjectException.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "PlistValue.h"
#include "QarvRunAlerts.h"
#include "QarvRunFilterController.h"
#include "QarvRunLogs.h"
#include "QarvRunMessenger.h"
#include "QarvRunScriptController.h"
#include "QarvRunStatistics.h"

class QarvScript;

class QarvRunFactory {
 public:
  virtual ~QarvRunFactory() = default;

  virtual std::unique_ptr<QarvRunStatistics> createStatistics() = 0;
  virtual std::unique_ptr<QarvRunScriptController> createScriptController(QarvScript& script, bool preview,
                                                                          std::int32_t launchReason) = 0;
  virtual std::unique_ptr<QarvRunMessenger> createMessenger() = 0;
  // Creating the logs manager announces the run to the daemon.
  virtual std::unique_ptr<QarvRunLogs> createLogsManager(QarvScript& script) = 0;
  virtual std::unique_ptr<QarvRunFilterController> createFilterController(QarvScript& script) = 0;
  // The process's alerts; null when nothing can show them.
  virtual QarvRunAlerts* alerts() = 0;

  // The preferences of the script's user as the daemon keeps them (empty when unknown).
  virtual PlistDict userPreferences(const QarvScript& script) = 0;
  // The uid of the user logged in at the console, if any.
  virtual std::optional<uid_t> consoleUser() = 0;
};
