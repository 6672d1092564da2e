#pragma once
// A file, folder or symbolic link on an SFTP server. Paths are the server's own: absolute, or under
// the login folder when they begin with "/~/". Every exchange goes through the shared connection of
// the tree (QarvSFTPConnection): host key checked first, then the user's keys, agent or password.
//
// Uploads go to a hidden temporary name in the target folder; their size on the server is compared
// with the bytes sent, and only then are they renamed over the item they replace (when the server
// refuses to rename over an existing item, the old one is moved aside first and put back if the
// second rename fails). Downloads go to a new local temporary file (O_EXCL, O_NOFOLLOW) renamed over
// the item. A failed or short transfer (10300) removes only the temporary item.
// Commands quote their paths and link texts (QarvRemoteCommandText); a path or link text holding
// CR, LF or NUL fails its item before anything is sent. Links are made with the link text first and
// the new link second. Dates are set with "mtime" and compared by QarvRemoteDateComparison.
// A file with Finder information or a resource fork gets its AppleDouble companion "._" + name
// beside it, streamed from memory and placed like the file; the companion goes when its file is
// removed. As a destination, companions are left out of the run's comparison; as a source they
// come down with the items and are folded back by the restore (isValidForSourceWithDestination).
//
// Ownership and threads: see QarvFSObjectInfo; listings may run on several threads at once.
// Throws QarvCopyObjectException: 2000 (host key, login, connection test), 10000 (not from or to a
// local item), 10200, 10300, 10302, 10321, 10330, 10340, 10360, 12001.

#include <memory>
#include <optional>
#include <string>

#include "QarvFSObjectInfo.h"
#include "QarvRemoteListingParser.h"
#include "QarvSFTPConnection.h"

class QarvLocalFSObjectInfo;
class QarvNetworkFileSystemObject;

class QarvFSSFTPObjectInfo : public QarvFSObjectInfo {
 public:
  // The root for `url` (its path; "/~/..." for the login folder), listed once: throws 2000 when the
  // server cannot be reached or logged in to, 12001 when the folder cannot be listed.
  static QarvFSObjectRef create(const Url& url, std::optional<std::string> user, std::optional<std::string> password,
                                std::optional<std::string> identityFile);
  // The root for a script's server location: its login (none as guest), password and identity file.
  // Every failure to reach it is 2000 with the location in "itemData".
  static QarvFSObjectRef create(const QarvNetworkFileSystemObject& descriptor);

  // The server path of the item.
  const std::string& serverPath() const { return path_; }
  const std::optional<QarvRemoteListingEntry>& listingEntry() const { return entry_; }

  // --- QarvFSObjectInfo --------------------------------------------------------------------
  bool supportsHardlinks() const override { return false; }
  std::optional<PlistDate> copyCreationDate() override { return copyModificationDate(); }
  std::optional<PlistDate> copyModificationDate() override;
  std::uint64_t size() override { return entry_ && !isDirectory() ? entry_->size : 0; }
  bool isSymbolicLink() const override { return entry_ && entry_->type == QarvRemoteItemLink; }
  void copyAttributesFrom(QarvFSObjectInfo* source, QarvCopyProgress* action) override;
  void copyAttributesTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) override;
  void getDirectoryContent(std::vector<QarvFSObjectRef>& list, bool reportErrors, bool* gotItems) override;
  QarvCompareResult compareWith(QarvFSObjectInfo* other) override;
  bool canUseSpecialCompareWith(QarvFSObjectInfo*) override { return true; }
  void addFileFrom(QarvFSObjectInfo* source, const std::string& itemName, QarvFSObjectRef* created,
                   QarvCopyProgress* action) override;
  void copyTo(QarvFSObjectInfo* folder, const std::string& itemName, QarvFSObjectRef* created,
              QarvCopyProgress* action) override;
  void remove(QarvCopyProgress* action) override;
  void hardLinkFrom(QarvFSObjectInfo* existing, const std::string& itemName, QarvCopyProgress* action) override;
  void createSubFolder(const std::string& itemName, QarvFSObjectRef* folder, QarvCopyProgress* action) override;
  void resetDates(QarvCopyProgress* action) override;
  void optimizeCopySettings(bool isDestination) override;
  QarvFSObjectRef copyVirtualSubItemWithName(const std::string& itemName) override;
  bool isEqualTo(QarvFSObjectInfo* other) override;
  bool isValidForDestinationWithSource(QarvFSObjectInfo* source) override;
  // Only into a local folder, where the companions that come down with the items are folded
  // back into them once everything is written (a QarvFixupResourceForksAction filed here).
  bool isValidForSourceWithDestination(QarvFSObjectInfo* destination, QarvFollowUpActions& followUps) override;
  bool supportsMove() const override { return false; }
  void refreshInfo() override;
  std::optional<Url> copyURL() override;
  bool isDirectory() const override { return !entry_ || entry_->type == QarvRemoteItemFolder; }
  int getTypeID() const override { return QarvFSTypeFTP; }

 private:
  QarvFSSFTPObjectInfo(std::shared_ptr<QarvSFTPConnection> connection, std::string path, std::string itemName,
                       QarvFSSFTPObjectInfo* parentFolder, std::optional<QarvRemoteListingEntry> entry);
  std::string childPath(const std::string& itemName) const;
  // Lists this folder into `entries`; the result of the exchange.
  CurlSession::Result list(std::vector<QarvRemoteListingEntry>& entries, std::string& failure);
  // The same on a session the caller holds (the pool may have no second handle to lend).
  CurlSession::Result list(CurlSession& session, std::vector<QarvRemoteListingEntry>& entries, std::string& failure);
  // Sends SFTP commands; a refused host key is fatal.
  CurlSession::Result send(const std::vector<std::string>& commands);
  void uploadFile(QarvLocalFSObjectInfo* source, const std::string& itemName, QarvCopyProgress* action);
  // Uploads the AppleDouble companion "._" + itemName of `source` into this folder when the item
  // has Finder information or a resource fork; answers whether it did. Throws 10302.
  bool uploadCompanion(QarvLocalFSObjectInfo* source, const std::string& itemName);
  // Sends `size` bytes read from `read` as `itemName` in this folder: to a hidden temporary name,
  // checked against `sent` by its size on the server, then renamed over the item. A failure
  // (`number`) removes only the temporary item.
  void uploadStream(const std::string& itemName, std::uint64_t size, const CurlSession::Source& read,
                    const CurlSession::Rewind& rewind, const std::uint64_t& sent, QarvErrorNumber number);
  void setDate(std::int64_t unixSeconds);
  // The exact modification time of the item on the server, or none.
  std::optional<std::int64_t> exactModificationTime();
  // Throws the fatal error behind `result` when the host key was refused.
  void checkHostKey(const CurlSession::Result& result) const;

  std::shared_ptr<QarvSFTPConnection> connection_;
  std::string path_;
  std::optional<QarvRemoteListingEntry> entry_;
  bool hasCompanion_ = false;  // its folder's listing shows "._" + name
};
