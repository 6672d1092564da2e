#pragma once
// The error numbers the user chose to ignore, kept in the script file. Changing the set re-reads
// the file first, so changes someone saved since the run loaded it are kept, then saves it; the
// running script's own copy follows. A failure of the file is logged and otherwise ignored: not
// remembering a choice must not end a run. The run thread; never throws.

#include "QarvErrorNumber.h"

class QarvScript;

class QarvIgnoredErrors {
 public:
  static bool isIgnored(const QarvScript& script, QarvErrorNumber number);
  static void setIgnored(QarvScript& script, QarvErrorNumber number, bool ignore);
};
