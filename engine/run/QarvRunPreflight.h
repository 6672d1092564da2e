#pragma once
// One comparison of a source with the destination, as the main controller drives it: run it to the
// end, then end its worker threads. It is the current event handler while it is the current
// preflight, including at the preview stop-over.
//
// Threads: run() and stopThreads() on the run thread. run() throws QarvCopyObjectException for a
// failure that ends the run.

#include "QarvUserEventHandler.h"

class QarvRunPreflight : public QarvUserEventHandler {
 public:
  virtual void run() = 0;
  virtual void stopThreads() = 0;
};
