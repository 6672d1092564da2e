#pragma once
// What the main controller asks of the messenger (the engine's window to its clients): the states
// of the interface's buttons, the preview table flags, the text shown instead of the current
// action, the current action, the end state of the run, and waiting for pending accounting.
//
// Owned by the main controller for the life of the run. Threads: any; implementations guard their
// own state. The calls do not throw.

#include <string>

class QarvCopyObjectException;
class QarvRunAction;

enum class QarvInterfaceButton { Play, Pause, Stop, Skip };

class QarvRunMessenger {
 public:
  virtual ~QarvRunMessenger() = default;

  virtual void setButtonEnabled(QarvInterfaceButton button, bool enabled) = 0;

  // Asks the interface to show the table of planned actions (preview runs).
  virtual void setShouldDisplayPreflightActionsTable(bool display) = 0;
  // Set while a preview waits at the table for the user to continue or stop.
  virtual void setAskingPreflightActionTableContinue(bool asking) = 0;
  virtual bool isAskingPreflightActionTableContinue() const = 0;

  virtual void displayMessageInsteadOfCurrentAction(const std::string& message) = 0;
  // Blocks until every planned action reported by the preflights has been accounted.
  virtual void waitForAllActionsToBeProcessed() = 0;

  // The action the run works on; null clears it. Not owned.
  virtual void setCurrentAction(QarvRunAction* action) = 0;
  // Whether the current action ends itself when the run is marked stopped.
  virtual bool currentActionCanHandleStop() = 0;

  virtual void sendStopped() = 0;
  virtual void sendFinished() = 0;
  // Publishes the error that ended the run.
  virtual void sendError(const QarvCopyObjectException& exception) = 0;
  // At the end of a run: gives a running interface the time to fetch the final state.
  virtual void waitForQrvInterfaceIfLaunched() = 0;
};
