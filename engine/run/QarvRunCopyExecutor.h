#pragma once
// The copy phase as the main controller drives it: one object that runs the planned actions and
// receives the user's requests while it works.
//
// Threads: run() on the run thread; throws QarvCopyObjectException for a failure that ends the run.

#include "QarvUserEventHandler.h"

class QarvRunCopyExecutor : public QarvUserEventHandler {
 public:
  virtual void run() = 0;
};
