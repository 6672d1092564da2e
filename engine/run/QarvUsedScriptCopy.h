#pragma once
// Keeps a copy of the running backup script in its destination, as ".ZelkBackupScript", so a
// backup names the script that made it. The copy is the script without its credentials: it is
// written to a private file in the run's temporary folder and copied from there, replacing an
// earlier copy.
//
// Threads: the run thread. Throws only a fatal QarvCopyObjectException; any other failure comes
// back as an action that reports it.

#include <memory>
#include <string>

class QarvActionSupervisor;
class QarvFSObjectInfo;
class QarvObjectAction;
class QarvScript;

class QarvUsedScriptCopy {
 public:
  static constexpr const char* kFileName = ".ZelkBackupScript";

  // `temporaryFolder`: the run's private folder, where the copy is prepared.
  QarvUsedScriptCopy(const QarvScript& script, std::string temporaryFolder)
      : script_(script), temporaryFolder_(std::move(temporaryFolder)) {}

  // Writes the copy into `destination` (only for backup scripts). Null when it is there (or not
  // wanted); otherwise an Unknown action carrying the error, for the run to report.
  std::unique_ptr<QarvObjectAction> writeInto(QarvFSObjectInfo* destination, QarvActionSupervisor* supervisor) const;

 private:
  const QarvScript& script_;
  std::string temporaryFolder_;
};
