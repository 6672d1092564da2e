#pragma once
// Turns the actions of a run into its figures and its log: each planned action as the comparison
// files it, each finished action by its outcome (done, done with a failure around it, failed,
// cancelled, or failed with a number the user chose to ignore). Every finished action that
// failed is handed to the log; inside a package (an application or other bundle) only the first
// failing item counts as an error, later ones only add their sizes.
//
// Borrows the statistics; owns the set of packages already reported. Threads: planned actions on
// the messenger's timer thread, finished ones on the thread that reports them; the set has its own
// lock. Never throws beyond std::bad_alloc.

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "QarvErrorNumber.h"

class QarvObjectAction;
class QarvUtilStatistics;

class QarvActionAccounting {
 public:
  using IgnoredTest = std::function<bool(QarvErrorNumber)>;
  using Log = std::function<void(const QarvObjectAction&)>;

  // `ignored` tells the error numbers the user chose to ignore; `log` receives the finished
  // actions worth logging (the logs manager chooses among them).
  QarvActionAccounting(QarvUtilStatistics& statistics, IgnoredTest ignored, Log log);

  void accountPlanned(const QarvObjectAction& action);
  void accountFinished(const QarvObjectAction& action);

 private:
  // Whether a failure of this action falls in a package whose first failure is already counted;
  // remembers the package otherwise.
  bool isInReportedPackage(const QarvObjectAction& action);

  QarvUtilStatistics& statistics_;
  IgnoredTest ignored_;
  Log log_;
  std::mutex packagesMutex_;
  std::set<std::string> reportedErrorPackages_;
};
