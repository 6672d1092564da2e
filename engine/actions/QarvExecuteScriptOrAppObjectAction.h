#pragma once
// Opens or runs a script's preparation or post-execution item (an application, a script, a
// document) in the user's session: the engine cannot start it itself, since it may run as another
// user and without a session, so it raises alert 30017 with the item's URL and the agent carries
// the item out and answers with its result. The action is made, run and reported like any other,
// so it appears in the interface, the statistics and the run log.
//
// Ownership: holds a reference on its item (the left item); borrows the run's alerts (none: nobody
// can open the item, and it fails as unanswered).
// Threads: the run thread; run() blocks until the agent answers or the wait runs out.
// Throws: run() throws `errorNumber` (a fatal number, 4000 or 4001) with the OS status domain:
// OS error -43 when the item has no URL (it does not exist), else the agent's answer, with
// "ApplicationPath" naming the item.

#include "QarvObjectAction.h"
#include "QarvRunAlerts.h"

class QarvExecuteScriptOrAppObjectAction : public QarvObjectAction {
 public:
  // Nominal seconds the agent has to carry the item out (on the shared clock).
  static constexpr double kOpenItemWait = 3600;
  // OS status of an item that cannot be found.
  static constexpr std::int32_t kFileNotFound = -43;

  QarvExecuteScriptOrAppObjectAction(QarvFSObjectInfo* item, QarvErrorNumber errorNumber, QarvRunAlerts* alerts);

  int getTypeId() const override { return QarvActionTypeExecuteScriptOrApp; }
  std::string copyDisplayedMessage() const override { return "Executing \"%1$@\""; }
  QarvErrorNumber errorNumber() const { return errorNumber_; }

 protected:
  void internalRun() override;

 private:
  QarvErrorNumber errorNumber_;
  QarvRunAlerts* alerts_;
};
