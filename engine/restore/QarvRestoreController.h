#pragma once
// The restore server's one controller: the backup script chosen by the client, the dates of the
// backups at its destination, the browsed tree of one date (wrappers named by integer handles),
// and restores of chosen items into an existing local folder, each an ordinary run of a restore
// script on a thread of its own, one at a time.
//
// What it refuses, before anything is touched: a script file the server's user does not own
// (root: any), a date that is not exactly one of the backups' dates, a destination that is not an
// existing folder the server's user may write (checked with the process's own identity), and a
// destination inside the backup's destination or holding it (10000). While a restore runs the
// script and the trees cannot change.
// The backup may lie in a local folder, a disk image, or on an FTP, FTPS or SFTP server (read
// where it lies; what comes down from a server has its AppleDouble companions folded back).
//
// Owns the selected script (shared with the restore run), the destination object, every wrapper
// handed out for the selected script, the last restore's results. Threads: the requests on the
// server's thread; each restore on its own thread, which reports its end through `restoreEnded`.
// Requests throw QarvCopyObjectException with the error to answer.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "QarvCopyObjectException.h"
#include "QarvFSObjectInfo.h"
#include "QarvFSObjectWrapper.h"
#include "QarvFileSystemObject.h"
#include "QarvLentMessenger.h"
#include "QarvRunVolumes.h"

class QarvScript;

class QarvRestoreController {
 public:
  // `restoreEnded` is called on the restore's thread once a restore has ended and reported.
  explicit QarvRestoreController(std::function<void()> restoreEnded);
  virtual ~QarvRestoreController();
  QarvRestoreController(const QarvRestoreController&) = delete;
  QarvRestoreController& operator=(const QarvRestoreController&) = delete;

  // The script file at `path` becomes the one browsed; answers its name.
  std::string setSelectedScript(const std::string& path);
  // Oldest first. Throws when the script's destination cannot be reached.
  std::vector<PlistDate> availableExecutionDates();
  void setSelectedDate(PlistDate date);
  std::optional<PlistDate> selectedDate() const { return selectedDate_; }
  QarvFSObjectWrapper& rootItemForDate(PlistDate date);
  // The item at `path` ("a/b", "" for the root) inside the version of `date`.
  QarvFSObjectWrapper& itemAtPath(PlistDate date, const std::string& path);
  QarvFSObjectWrapper& item(std::int64_t handle);
  // The wrapping function content() and filter() take.
  QarvFSObjectWrapper::Wrap wrapper();
  // Starts the restore of the items into `destination`; answers its serial number.
  std::int64_t restore(const std::vector<std::int64_t>& handles, const std::string& destination, bool replace);

  bool isRestoring() const { return restoring_; }
  // {"running", "serial", "results" (once the last restore ended)}.
  PlistDict status();
  void setDisplayUncompleteCD(bool display) { displayUncompleteCD_ = display; }
  QarvLentMessenger& lentMessenger() { return lent_; }

 protected:
  // The dates and trees of backups kept in a catalogue (optical discs) rather than in folders:
  // nothing here. A catalogue answers the dates of `destination` and the tree of one of them.
  virtual std::optional<std::vector<PlistDate>> catalogueDates(QarvFSObjectInfo*) { return std::nullopt; }
  virtual QarvFSObjectRef catalogueTreeForDate(QarvFSObjectInfo*, PlistDate) { return {}; }
  bool displayUncompleteCD() const { return displayUncompleteCD_; }

 private:
  void refuseWhileRestoring(const char* what) const;
  QarvFSObjectInfo& destinationObject();
  bool keepsVersions() const;
  QarvFSObjectRef treeForDate(PlistDate date);
  QarvFSObjectWrapper* wrap(QarvFSObjectRef object);
  std::string checkedDestination(const std::string& destination) const;
  void runRestore(std::shared_ptr<const QarvScript> restored, std::vector<QarvFSObjectRef> sources,
                  std::string destination, bool replace);

  std::function<void()> restoreEnded_;
  std::shared_ptr<const QarvScript> selectedScript_;
  QarvRunVolumes volumes_;
  QarvFSObjectRef destination_;
  std::optional<QarvCopyObjectException> destinationError_;
  // Where the backup lies, as paths: the destination reached and the location the script names.
  std::vector<std::string> backupPaths_;
  std::optional<PlistDate> selectedDate_;
  std::optional<PlistDate> unversionedDate_;  // taken once for a destination without a date
  std::map<double, QarvFSObjectWrapper*> roots_;
  std::map<std::int64_t, std::unique_ptr<QarvFSObjectWrapper>> wrappers_;
  std::int64_t nextHandle_ = 1;
  bool displayUncompleteCD_ = false;

  // The restore lock: taken by a restore for its whole length; requests only try it.
  std::atomic<bool> restoring_{false};
  std::mutex statusLock_;
  std::int64_t serial_ = 0;
  std::optional<PlistDict> results_;
  QarvLentMessenger lent_;
};
