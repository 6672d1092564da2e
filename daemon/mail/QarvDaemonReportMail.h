#pragma once
// The report mail of a finished run: the subject "Stovane - NAME on HOST", the text report as the
// plain-text part and the HTML report as the text/html alternative "htmlContent.html", sent with
// the connection settings of the script owner's "mailSettings". A failure is logged as "Cannot
// send log email" with the result's meaning.
//
// Stateless apart from the state folder. Runs on the after-run worker thread and blocks it while
// the server answers (each step bounded by the mail time-out). Nothing throws.

#include <sys/types.h>

#include <string>

#include "PlistValue.h"

class QarvScriptExecution;

class QarvDaemonReportMail {
 public:
  explicit QarvDaemonReportMail(std::string stateFolder);

  // The attribute dictionary of the report of `record` for a user with `userEntry` preferences,
  // without connection settings.
  static PlistDict messageAttributes(const QarvScriptExecution& record);

  // Sends the report; the result code of UxMailSender (0: accepted).
  int send(const QarvScriptExecution& record, const PlistDict& userEntry, uid_t owner) const;

 private:
  std::string stateFolder_;
};
