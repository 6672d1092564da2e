#pragma once
// Folds the AppleDouble companions ("._" + name) that a restore from an FTP or SFTP server
// brought into a local folder back into their items: the Finder information and resource fork a
// companion carries become the item's "user.com.apple.FinderInfo" and
// "user.com.apple.ResourceFork" attributes, and the companion is removed. It runs after every
// copy of the restore, over the whole restored folder.
//
// The companions come from a server and are read as untrusted: one that is not well formed is
// left in place and reported, only those two attributes of the "user." namespace are ever
// written, and no symbolic link is followed (the walk opens every folder and item relative to
// its parent, without following). Folders keep the dates they had: removing a companion would
// change them after the restore set them.
//
// right: the restored folder, a local item. Ownership and threads as QarvObjectAction.
// Throws QarvCopyObjectException: 10000 when the folder has no local path; otherwise, after
// every companion was tried, 14010 in the POSIX domain for the first companion that could not
// be folded back, naming it.

#include <cstdint>
#include <optional>
#include <string>

#include "QarvObjectAction.h"

class QarvFixupResourceForksAction : public QarvObjectAction {
 public:
  // A companion longer than this is not one: a resource fork kept as an attribute is far smaller.
  static constexpr std::uint64_t kLargestCompanion = 16 * 1024 * 1024;

  explicit QarvFixupResourceForksAction(QarvFSObjectInfo* folder) : QarvObjectAction(nullptr, folder) {}

  int getTypeId() const override { return QarvActionTypeFixupResourceForks; }
  std::string copyDisplayedMessage() const override { return "Update \"%2$@\" informations"; }
  std::string getActionAttributedStringFileName() const override { return "UpdateFldrInfoRight"; }
  unsigned weight() const override { return QarvActionWeightFolderUpdate; }
  // Not counted when it succeeds (shouldCountInStats); a failure counts as one failed update of
  // the folder, so that a restore that left companions unfolded does not end as a plain success.
  bool isThisActionDoneOnDirectories() const override { return true; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::UpdatesOnRight;
  }

 protected:
  void internalRun() override;

 private:
  void fixFolder(int dirfd, const std::string& path);
  // 0 when the companion was folded back (and `removed` set) or is none to fold; otherwise the
  // errno, the companion left in place.
  int fixCompanion(int dirfd, const std::string& companion, bool& removed);
  void remember(int err, const std::string& path);

  std::optional<QarvCopyObjectException> firstFailure_;
};
