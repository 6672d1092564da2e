/*
 * Builds a restore's results from the borrowed statistics plus a fixed filtersInfo, which holds
 * the effective uid at construction and the script's uid. It passes them to the deliver callback
 * and adds the ending error for an exception result.
 */
#include "QarvRestoreRunLogs.h"

#include <unistd.h>

#include "QarvCopyObjectException.h"
#include "QarvScript.h"
#include "QarvUtilStatistics.h"

QarvRestoreRunLogs::QarvRestoreRunLogs(const QarvScript& script, const QarvUtilStatistics* statistics,
                                       Deliver deliver)
    : statistics_(statistics),
      filtersInfo_{{"euid", static_cast<std::int64_t>(geteuid())},
                   {"script_uid", static_cast<std::int64_t>(script.uid())}},
      deliver_(std::move(deliver)) {}

void QarvRestoreRunLogs::writeSuccessfulResults() { deliver_(results()); }

void QarvRestoreRunLogs::writeExceptionResults(const QarvCopyObjectException& exception) {
  PlistDict dict = results();
  dict["Error"] = exception.copyError().toPlist();
  deliver_(std::move(dict));
}

PlistDict QarvRestoreRunLogs::results() const {
  // With no statistics, the results hold only filtersInfo, plus Error on failure.
  PlistDict dict = statistics_ ? statistics_->copyPropertyListValue() : PlistDict{};
  dict["filtersInfo"] = filtersInfo_;
  return dict;
}
