#pragma once
// The copy executor of a synchronisation run. Beyond QarvCopyObject:
// - when the run is stopped, the folder updates still run to the end (everything else planned is
//   dropped), so folder dates and the synchronisation databases agree with what was done;
// - the names of every action that does not complete (failed, skipped, disabled, dropped) are
//   noted, and each folder pair's database update keeps the records of those names as they were;
// - an overwrite or a deletion whose file changed since the comparison read it is not done: it
//   gets error 12002, so that a change made meanwhile is never lost to a plan that predates it.
//
// Ownership, threads and failures as QarvCopyObject.

#include "QarvCopyObject.h"
#include "QarvUnsynchronisedNames.h"

class QarvSynchronizeObject : public QarvCopyObject {
 public:
  using QarvCopyObject::QarvCopyObject;

  void run() override;

 protected:
  void dispatchAction(QarvObjectAction& action) override;

 private:
  QarvUnsynchronisedNames unsynchronised_;
};
