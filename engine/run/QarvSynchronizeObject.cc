#include "QarvSynchronizeObject.h"

#include "QarvRunMessenger.h"
#include "QarvUtilStatistics.h"

void QarvSynchronizeObject::run() {
  QarvCopyObject::run();
  if (!isStopped()) return;
  queue().clearEverythingExceptFolderUpdates();
  while (!queue().isEmpty()) serveNext();
  messenger().setButtonEnabled(QarvInterfaceButton::Pause, false);
  statistics().startIndeterminatePhase();
}
