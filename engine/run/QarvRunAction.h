#pragma once
// What the main controller needs of a planned action: running a clean-up action of a stopped run,
// and asking the action being worked on whether it stops by itself.
//
// Threads: run() on the run thread; canHandleStop() from the message thread.
// run() throws QarvCopyObjectException for a failure that ends the run; item failures stay on
// the action.

class QarvRunAction {
 public:
  virtual ~QarvRunAction() = default;

  virtual void run() = 0;
  // True when the action notices the main controller's stopped flag and ends itself cleanly.
  virtual bool canHandleStop() const = 0;
};
