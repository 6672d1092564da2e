#pragma once
// A file, folder or symbolic link on an FTP or FTPS server, for backups between a local volume
// and the server in either direction. It is known by its raw path below the server URL's root
// and keeps what the folder's listing said of it (kind, size, date, mode, link text).
//
// As a destination it uploads local files, makes folders and symbolic links, sets permissions
// (SITE CHMOD, only where the new file did not get the mode already) and dates (MFMT and MFCT,
// in UTC; a server lacking them is asked once per run) and keeps a file's Finder information and
// resource fork in an AppleDouble companion "._" + name, written only for items that have either.
// A replaced item is never lost: the new content goes to a hidden temporary name, its size on the
// server is checked against the bytes sent, and only then is it renamed over the old one; a
// failure removes only the temporary item. As a source it downloads into a local folder the same
// way: a new file opened with O_EXCL|O_NOFOLLOW under a temporary name, renamed over the old one
// when complete; links are made with symlinkat.
//
// Server names "", ".", "..", names holding "/" or NUL are never used (the listing refuses them);
// a path or link text holding CR or LF fails its item and is never sent.
//
// QarvFSSFTPObjectInfo derives from this class for SFTP servers: the download into a local folder,
// the attributes it takes there, uploads of files and companions (the reading side), hard links and
// the tree's listing are done here for both; the subclass gives its own exchanges through the
// protected hooks (session, listing, upload to a temporary name, link, precise date, the kept
// folder listing that FTP refreshes its items from and SFTP does without).
//
// Ownership and threads: see QarvFSObjectInfo; the objects of one tree share their
// QarvFTPConnection (none on SFTP objects, which override every operation that uses it). Listings
// may run on several threads at once, each exchange on a handle of its own from the bounded pool.
// Throws QarvCopyObjectException: 2000 (the server cannot be reached, from optimizeCopySettings),
// 10000, 10200, 10300, 10302, 10321, 10330, 10340, 10360, 12001, with the transfer library's code
// (domain "com.quarnel.stovane.ftpengine") and the server's reply under "FTP Result" where there
// was one.

#include <memory>
#include <optional>
#include <string>

#include "CurlSession.h"
#include "QarvFSObjectInfo.h"
#include "QarvFTPConnection.h"
#include "QarvRemoteListingParser.h"

class QarvLocalFSObjectInfo;

class QarvFSFTPObjectInfo : public QarvFSObjectInfo {
 public:
  using Ref = QarvFSRef<QarvFSFTPObjectInfo>;

  // The root at the raw `path` of the server; lists it once and fails with 12001 when it cannot.
  static Ref createRoot(std::shared_ptr<QarvFTPConnection> connection, const std::string& path);

  // A child from its folder's listing (exists).
  QarvFSFTPObjectInfo(QarvFSFTPObjectInfo* folder, QarvRemoteListingEntry entry);
  // A child about to be made; counts as a folder until told otherwise.
  QarvFSFTPObjectInfo(QarvFSFTPObjectInfo* folder, const std::string& itemName);

  // The raw path below the URL's root ("/" for the root of the server).
  const std::string& path() const { return path_; }
  const std::optional<QarvRemoteListingEntry>& listing() const { return entry_; }
  QarvFTPConnection& connection() const { return *connection_; }

  bool supportsHardlinks() const override { return false; }
  std::optional<PlistDate> copyCreationDate() override;
  std::optional<PlistDate> copyModificationDate() override;
  std::uint64_t size() override;
  bool isSymbolicLink() const override;
  void copyAttributesFrom(QarvFSObjectInfo* source, QarvCopyProgress* action) override;
  void copyAttributesTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) override;
  void getDirectoryContent(std::vector<QarvFSObjectRef>& list, bool reportErrors, bool* gotItems) override;
  // By kind, size and listed date (QarvRemoteDateComparison); links by their text.
  QarvCompareResult compareWith(QarvFSObjectInfo* other) override;
  bool canUseSpecialCompareWith(QarvFSObjectInfo*) override { return true; }
  void addFileFrom(QarvFSObjectInfo* source, const std::string& name, QarvFSObjectRef* created,
                   QarvCopyProgress* action) override;
  void copyTo(QarvFSObjectInfo* folder, const std::string& name, QarvFSObjectRef* created,
              QarvCopyProgress* action) override;
  // A local file or link replaces its old copy in place (download beside it, then rename).
  void overwriteTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) override;
  void remove(QarvCopyProgress* action) override;
  // Uploads a copy, then fails with 10321, which tells that the item exists nonetheless.
  void hardLinkFrom(QarvFSObjectInfo* existing, const std::string& name, QarvCopyProgress* action) override;
  void createSubFolder(const std::string& name, QarvFSObjectRef* folder, QarvCopyProgress* action) override;
  void resetDates(QarvCopyProgress* action) override;
  // As a destination, companions "._" + name are left out of the run; the server must answer.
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
  bool isDirectory() const override;
  int getTypeID() const override { return QarvFSTypeFTP; }

  // Replaces `destination`'s content by `source`'s (both files or links) without removing it first.
  void replaceFrom(QarvFSObjectInfo* source, QarvCopyProgress* action);

 protected:
  // An object of a subclass's tree, which brings its own connection: `path` is the server path,
  // `entry` the listing's word on it (the item exists) or none (about to be made).
  QarvFSFTPObjectInfo(std::string itemName, QarvFSObjectInfo* folder, std::string path,
                      std::optional<QarvRemoteListingEntry> entry);

  // What an upload reads from, and what it tells back.
  struct Upload {
    CurlSession::Source read;
    CurlSession::Rewind rewind;
    QarvCopyProgress* action = nullptr;
    const std::uint64_t* sent = nullptr;  // bytes handed out so far
    const bool* stopped = nullptr;        // the run was stopped or the item skipped
  };

  // --- what a subclass's server does its own way -------------------------------------------
  // A session with the tree's server.
  virtual CurlSession openSession() const;
  // Throws the fatal error behind a failed exchange that no item can get past (a refused host key).
  virtual void checkExchange(const CurlSession::Result&) const {}
  // The item's URL as errors name it.
  virtual std::string urlString() const;
  // A child of this folder from its listing entry.
  virtual Ref subitemWithProperties(QarvRemoteListingEntry entry);
  // Lists this folder; the entries in listing order; throws 12001.
  virtual std::vector<QarvRemoteListingEntry> list(CurlSession& session);
  // Sends `size` bytes as `itemName` in this folder: to a temporary name first, checked by its
  // size on the server, then renamed over; only the temporary item is removed on a failure.
  virtual void uploadAs(const std::string& itemName, std::uint64_t size, const Upload& upload,
                        QarvErrorNumber number, QarvFSObjectInfo* source);
  // Makes `source`'s link as `itemName` in this folder; answers the listing entry of the new link.
  virtual QarvRemoteListingEntry uploadLink(QarvLocalFSObjectInfo* source, const std::string& itemName);
  // The modification date a local copy of this item takes.
  virtual std::optional<PlistDate> preciseModificationDate() { return copyModificationDate(); }
  // The folder listing kept for refreshInfo (this folder's) now holds `entry`; a server whose
  // items refresh themselves another way keeps none.
  virtual void noteInListing(const QarvRemoteListingEntry& entry);
  // This folder's kept listing, when there is one, and the listing refreshInfo just read of it.
  virtual std::optional<std::vector<QarvRemoteListingEntry>> keptListing();
  virtual void keepListing(const std::vector<QarvRemoteListingEntry>& entries);
  // Drops every kept listing, after a change whose outcome on the server is unknown.
  virtual void forgetListings();
  // The permissions the server gives a new file in this folder, when known.
  virtual std::optional<std::uint32_t> newFileMode() const;

  // A failed exchange as an item error: the library's code, the server's reply and `reason`.
  static QarvCopyObjectException ftpError(QarvErrorNumber number, const CurlSession::Result& result,
                                          const std::string& url, const std::string& reason = {});
  // The text of the local link at `path`, or none.
  static std::optional<std::string> readLink(const std::string& path);
  // Server names that stand for exactly one item in their folder.
  static bool usableName(const std::string& itemName);
  QarvFSFTPObjectInfo* ftpParent() const;
  std::string childPath(const std::string& name) const;

  std::string path_;
  std::optional<QarvRemoteListingEntry> entry_;
  bool hasCompanion_ = false;  // its folder's listing shows "._" + name

 private:
  QarvFSFTPObjectInfo(std::shared_ptr<QarvFTPConnection> connection, std::string path);

  std::vector<QarvRemoteListingEntry> listAs(CurlSession& session, QarvRemoteListingParser::Format format);
  // The long listing (links, their texts, modes) beside an MLSD one: by STAT where the server
  // answers it, else by LIST.
  std::vector<QarvRemoteListingEntry> longListing(CurlSession& session);
  // The exact modification time (UTC seconds) of the item at `path`, by MDTM; -1 when unknown.
  long long exactModification(CurlSession& session, const std::string& path);
  void learnClockOffset(CurlSession& session, const std::vector<QarvRemoteListingEntry>& entries);
  // Uploads `source`'s file as `itemName` in this folder; answers the listing entry of the new item.
  QarvRemoteListingEntry uploadFile(QarvLocalFSObjectInfo* source, const std::string& name, QarvCopyProgress* action);
  // Uploads the companion of `source` as "._" + itemName in this folder when it needs one.
  bool uploadCompanion(QarvLocalFSObjectInfo* source, const std::string& itemName, QarvCopyProgress* action);
  // Learns from STAT which permissions the server gives a new file in this folder.
  void learnNewFileMode(CurlSession& session, const std::string& fileCommandPath);
  // Renames the temporary item over `name`; removes the temporary item when that fails.
  void renameOver(CurlSession& session, const std::string& temporaryPath, const std::string& finalPath,
                  QarvErrorNumber errorNumber);
  void setDates(std::optional<PlistDate> modified, std::optional<PlistDate> created);
  // Puts what this object now knows of its item into its connection's recent folder listing.
  void noteListed();

  std::shared_ptr<QarvFTPConnection> connection_;
  std::optional<PlistDate> creationDate_;
};
