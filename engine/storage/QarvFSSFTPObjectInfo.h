#pragma once
// A file, folder or symbolic link on an SFTP server: a QarvFSFTPObjectInfo whose commands take the
// SFTP forms and whose few differing rules are its own. Paths are the server's own: absolute, or under
// the login folder when they begin with "/~/". Every exchange goes through the shared connection of
// the tree (QarvSFTPConnection): host key checked first, then the user's keys, agent or password.
//
// Uploads go to a hidden temporary name in the target folder; their size on the server is compared
// with the bytes sent, and only then are they renamed over the item they replace (when the server
// refuses to rename over an existing item, the old one is moved aside first and put back if the
// second rename fails). Downloads are those of QarvFSFTPObjectInfo. A failed or short transfer
// (10300) removes only the temporary item.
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

#include "QarvFSFTPObjectInfo.h"
#include "QarvSFTPConnection.h"

class QarvNetworkFileSystemObject;

class QarvFSSFTPObjectInfo : public QarvFSFTPObjectInfo {
 public:
  // The root for `url` (its path; "/~/..." for the login folder), listed once: throws 2000 when the
  // server cannot be reached or logged in to, 12001 when the folder cannot be listed.
  static QarvFSObjectRef create(const Url& url, std::optional<std::string> user, std::optional<std::string> password,
                                std::optional<std::string> identityFile);
  // The root for a script's server location: its login (none as guest), password and identity file.
  // Every failure to reach it is 2000 with the location in "itemData".
  static QarvFSObjectRef create(const QarvNetworkFileSystemObject& descriptor);

  // --- QarvFSObjectInfo --------------------------------------------------------------------
  std::optional<PlistDate> copyModificationDate() override;
  void copyAttributesFrom(QarvFSObjectInfo* source, QarvCopyProgress* action) override;
  QarvCompareResult compareWith(QarvFSObjectInfo* other) override;
  void remove(QarvCopyProgress* action) override;
  void createSubFolder(const std::string& itemName, QarvFSObjectRef* folder, QarvCopyProgress* action) override;
  void resetDates(QarvCopyProgress* action) override;
  void optimizeCopySettings(bool isDestination) override;
  QarvFSObjectRef copyVirtualSubItemWithName(const std::string& itemName) override;
  bool isEqualTo(QarvFSObjectInfo* other) override;
  std::optional<Url> copyURL() override;
  // An item not known to exist is first asked for by its own path, which tells in one request that
  // it is absent (the common case before a copy); otherwise its folder is read.
  void refreshInfo() override;

 protected:
  CurlSession openSession() const override { return connection_->session(); }
  void checkExchange(const CurlSession::Result& result) const override;
  std::string urlString() const override;
  Ref subitemWithProperties(QarvRemoteListingEntry entry) override;
  std::vector<QarvRemoteListingEntry> list(CurlSession& session) override;
  void uploadAs(const std::string& itemName, std::uint64_t size, const Upload& upload, QarvErrorNumber number,
                QarvFSObjectInfo* source) override;
  QarvRemoteListingEntry uploadLink(QarvLocalFSObjectInfo* source, const std::string& itemName) override;
  // The exact time the server keeps for a file (asked once), else the listed one.
  std::optional<PlistDate> preciseModificationDate() override;
  // An SFTP item asks for its own path when refreshed: no folder listing is kept.
  void noteInListing(const QarvRemoteListingEntry&) override {}
  std::optional<std::vector<QarvRemoteListingEntry>> keptListing() override { return std::nullopt; }
  void keepListing(const std::vector<QarvRemoteListingEntry>&) override {}
  void forgetListings() override {}
  // Not learnt: the attributes step sets every uploaded file's mode.
  std::optional<std::uint32_t> newFileMode() const override { return std::nullopt; }

 private:
  QarvFSSFTPObjectInfo(std::shared_ptr<QarvSFTPConnection> connection, std::string path, std::string itemName,
                       QarvFSSFTPObjectInfo* parentFolder, std::optional<QarvRemoteListingEntry> entry);
  // Sends SFTP commands in one exchange; a refused host key is fatal.
  CurlSession::Result send(const std::vector<std::string>& commands);
  // Whether something is at this item's path, by a query that cannot fail the exchange (a failed
  // exchange would cost the connection); none when it cannot be asked. A server that does not
  // answer such queries says "nothing" for every path: see QarvSFTPConnection::answersPathQueries.
  std::optional<bool> pathIsTaken();
  // The exact modification time of the item on the server, or none.
  std::optional<std::int64_t> exactModificationTime();

  std::shared_ptr<QarvSFTPConnection> connection_;
};
