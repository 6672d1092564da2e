#pragma once
// What the objects of one FTP or FTPS tree share: how to reach the server, what was learnt about
// it during the run (its entry folder, whether it lists with MLSD, whether it lacks the date or
// permission commands) and the comparison of its listed dates, which learns the server's clock
// offset once. Commands go through here so that every one is checked before it is sent: a path
// holding CR, LF or NUL fails its item and never reaches the server.
//
// Owned through shared_ptr by every object of the tree. Threads: lister threads and the run
// thread at once; what is learnt once is guarded by a lock or atomic. Throws
// QarvCopyObjectException from command() for a command that cannot be sent.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CurlServer.h"
#include "CurlSession.h"
#include "QarvErrorNumber.h"
#include "QarvRemoteDateComparison.h"
#include "QarvRemoteListingParser.h"

class QarvFTPConnection {
 public:
  explicit QarvFTPConnection(CurlServer server) : server_(std::move(server)) {}

  const CurlServer& server() const { return server_; }
  // The path the server's own commands need for the item at `path` below the URL root: the
  // entry folder (learnt once) in front, as the transfer library does for URLs.
  std::string commandPath(CurlSession& session, const std::string& path);
  // Sends `command` (an item error `errorNumber` naming `itemURL` when it cannot be sent) on a
  // session of its own, or on `session` when one is given.
  CurlSession::Result command(const std::string& command, QarvErrorNumber errorNumber, const std::string& itemURL,
                              CurlSession* session = nullptr);
  // Whether folders are listed with MLSD (the server offers it); asked once.
  bool listsWithMlsd(CurlSession& session);
  // Whether the server says it takes MFMT; asked once.
  bool offersMfmt(CurlSession& session);

  // The listing of the folder at `folderPath` that refreshInfo last read, with this process's own
  // changes there since; none when another folder's is kept or a change there failed. Copying
  // many items into one folder so lists it once instead of once per item.
  std::optional<std::vector<QarvRemoteListingEntry>> recentListing(const std::string& folderPath);
  void rememberListing(const std::string& folderPath, std::vector<QarvRemoteListingEntry> entries);
  // An item of `folderPath` was made or changed (`entry`), or removed (`name`), by this process.
  void noteListed(const std::string& folderPath, const QarvRemoteListingEntry& entry);
  void noteRemoved(const std::string& folderPath, const std::string& name);
  // A change failed part-way: what the server holds is no longer known.
  void forgetListing();
  // The permissions the server gave the last new file in `folderPath`, when learnt: a copy whose
  // source has the same needs no permission command. Kept for one folder at a time.
  std::optional<std::uint32_t> newFileMode(const std::string& folderPath);
  void learnNewFileMode(const std::string& folderPath, std::uint32_t mode);

  QarvRemoteDateComparison& dates() { return dates_; }
  // Set once the server answered that it lacks MFMT or MFCT: not sent again in this run.
  std::atomic<bool> lacksMfmt{false};
  std::atomic<bool> lacksMfct{false};
  // Set once the server failed to answer STAT with a folder's long listing: LIST is used instead.
  std::atomic<bool> lacksStatListing{false};
  // The tree is the run's destination and its server cannot take dates: a copy there is dated
  // when it was made, so a copy newer than its source with the same size is up to date.
  std::atomic<bool> datesFromCopying{false};

 private:
  CurlServer server_;
  std::mutex mutex_;
  std::optional<std::string> entryPath_;
  // The server's answer to FEAT ("" when it has none); asked once.
  const std::string& features(CurlSession& session);

  std::optional<std::string> features_;
  std::mutex listingMutex_;
  std::string recentFolder_;
  std::optional<std::vector<QarvRemoteListingEntry>> recentEntries_;
  std::string newFileModeFolder_;
  std::optional<std::uint32_t> newFileMode_;
  QarvRemoteDateComparison dates_;
};
