#pragma once
// What the copy executor tells the messenger about the actions it runs, beyond what the main
// controller asks of it: each finished action (run, failed or skipped), which the messenger
// accounts in the statistics and the log, and the bytes of actions set aside part-way because
// their medium was missing.
//
// The messenger implements it. Threads: the run thread. None of the calls throws. The messenger
// may keep a finished action until it is accounted; actions live until the end of the run.

class QarvObjectAction;

class QarvCopyActionReporter {
 public:
  virtual ~QarvCopyActionReporter() = default;

  virtual void sendCopyAction(QarvObjectAction& action) = 0;
  // Adds or removes the action's copied bytes from the statistics' unfinished size.
  virtual void addUnfinishedCopyAction(const QarvObjectAction& action) = 0;
  virtual void removeUnfinishedCopyAction(const QarvObjectAction& action) = 0;
};
