#pragma once
// The script of one restore run: items of a backup (the sources, ready storage objects taken from
// the browsed tree) brought back into an existing local folder (the destination). It has no file
// of its own; what a run asks of a script beyond its locations (the options of its kind, ignored
// errors) is the restored script's.
//
// Owns its references on the storage objects and shares the restored script with the restore
// server, which keeps it while the run lasts. Threads: built by the server's request thread,
// used by the restore's run thread only. Never throws beyond std::bad_alloc.

#include <sys/types.h>

#include <memory>
#include <vector>

#include "QarvFSObjectInfo.h"
#include "QarvRestoreScriptForUI.h"

class QarvRestoreScript : public QarvRestoreScriptForUI {
 public:
  static constexpr const char* kScriptURL = "zelkSpecialScript://restore/";
  // The uid of a script made for nobody in particular: the run takes the process's own user.
  static constexpr uid_t kNoUser = static_cast<uid_t>(-2);

  // `replace`: an item that exists at the destination is replaced; otherwise it is kept and
  // reported as an item error.
  QarvRestoreScript(std::shared_ptr<const QarvScript> restored, std::vector<QarvFSObjectRef> sources,
                    QarvFSObjectRef destination, bool replace);

  const QarvScript& restoredScript() const { return *restored_; }
  const std::vector<QarvFSObjectRef>& restoreSources() const { return restoreSources_; }
  QarvFSObjectInfo* restoreDestination() const { return restoreDestination_.get(); }
  bool replacesExistingItems() const { return replace_; }

  std::string scriptFileURL() const override { return kScriptURL; }
  const QarvBackupOptions* backupOptions() const override { return restored_->backupOptions(); }
  const QarvSynchronisationOptions* synchronisationOptions() const override {
    return restored_->synchronisationOptions();
  }
  const QarvBootableBackupOptions* bootableBackupOptions() const override {
    return restored_->bootableBackupOptions();
  }

 private:
  std::shared_ptr<const QarvScript> restored_;
  std::vector<QarvFSObjectRef> restoreSources_;
  QarvFSObjectRef restoreDestination_;
  const bool replace_;
};
