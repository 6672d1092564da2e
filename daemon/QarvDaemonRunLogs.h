#pragma once
// Serves the run logs kept in the daemon's private log folder, each user seeing only the logs of
// the scripts whose file that user owns (root sees all):
//
//   4203            -> an array, newest run first, of {"bundle": the bundle's name, "scriptName",
//                      "scriptFilePath", "startDate", "endDate" (when the run ended), "error" (the
//                      number that ended the run, 0 when none), "outcome" (text),
//                      "numberOfErrors"}
//   4204 NAME or {"bundle": NAME, "csv": bool}
//                   -> {"description": the record as stored, "report": the text report,
//                      "entries": the log entries, "csv": the entries as CSV when asked};
//                      nothing for a name with "/", ".", "..", a name that is not a run log,
//                      an unreadable log or another user's log.
//
// A log belongs to the owner of its script's file as it is now; a log whose script file is gone
// is root's. Bundles are never followed through links.
//
// Owns nothing but the folder's name. Main thread only. Nothing throws out of a handler: an
// unreadable log is left out of the list and logged.

#include <sys/types.h>

#include <optional>
#include <string>

#include "PeerCredentials.h"
#include "PlistValue.h"
#include "QarvDaemonManager.h"

class QarvScriptExecution;

class QarvDaemonRunLogs : public QarvDaemonManager {
 public:
  std::optional<PlistValue> list(const PeerCredentials& sender) const;
  std::optional<PlistValue> show(const std::optional<PlistValue>& argument, const PeerCredentials& sender) const;

 private:
  friend class QarvDaemonManager;
  QarvDaemonRunLogs() = default;
  bool initManager() override;

  // Whether `sender` may read the log of `record`.
  static bool mayRead(const QarvScriptExecution& record, const PeerCredentials& sender);

  std::string folder_;
};
