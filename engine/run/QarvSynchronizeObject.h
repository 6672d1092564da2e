#pragma once
// The copy executor of a synchronisation run: when the run is stopped, the folder updates still
// run to the end (everything else planned is dropped), so folder dates and the synchronisation
// databases agree with what was done.
//
// Ownership, threads and failures as QarvCopyObject.

#include "QarvCopyObject.h"

class QarvSynchronizeObject : public QarvCopyObject {
 public:
  using QarvCopyObject::QarvCopyObject;

  void run() override;
};
