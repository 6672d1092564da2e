/*
 * Holds what an FTP tree learns about its server and reuses across calls. The entry folder and the
 * FEAT answer are each asked of the server once and kept under mutex_. The listing cache and the
 * new-file mode are kept under listingMutex_, each for one folder at a time. rememberListing fills
 * the cache, and noteListed and noteRemoved patch it only while the same folder is kept.
 * forgetListing drops it, so recentListing answers none until the next remember.
 */
#include "QarvFTPConnection.h"

#include "QarvRemoteCommandText.h"

#include <algorithm>

std::string QarvFTPConnection::commandPath(CurlSession& session, const std::string& path) {
  std::string entry;
  {
    std::lock_guard lock(mutex_);
    if (!entryPath_) {
      // Asked once: an empty answer is kept too, so later calls never ask again. A trailing slash
      // is dropped, so "/home/u/" plus "/a" gives "/home/u/a".
      std::string asked = session.entryPath();
      // Without an answer, paths stay as the URL has them.
      if (!asked.empty() && asked.back() == '/') asked.pop_back();
      entryPath_ = asked;
    }
    entry = *entryPath_;
  }
  return entry + path;
}

CurlSession::Result QarvFTPConnection::command(const std::string& command, QarvErrorNumber errorNumber,
                                               const std::string& itemURL, CurlSession* session) {
  // Checked before any session is made, so an unsendable command costs no connection.
  QarvRemoteCommandText::requireSendable(command, errorNumber, itemURL);
  if (session) return session->commands({command});
  // A session made for this one command only, ended when it leaves scope.
  CurlSession own(server_);
  return own.commands({command});
}

const std::string& QarvFTPConnection::features(CurlSession& session) {
  // Callers hold mutex_. A failed answer is kept as "", so FEAT is sent at most once.
  if (!features_) {
    CurlSession::Result answer = session.commands({"FEAT"});
    features_ = answer.ok() ? answer.reply : std::string();
  }
  return *features_;
}

bool QarvFTPConnection::listsWithMlsd(CurlSession& session) {
  std::lock_guard lock(mutex_);
  // The feature lines are indented; a server without FEAT offers nothing.
  const std::string& offered = features(session);
  return offered.find(" MLSD") != std::string::npos || offered.find(" MLST") != std::string::npos;
}

bool QarvFTPConnection::offersMfmt(CurlSession& session) {
  std::lock_guard lock(mutex_);
  return features(session).find(" MFMT") != std::string::npos;
}

std::optional<std::vector<QarvRemoteListingEntry>> QarvFTPConnection::recentListing(const std::string& folderPath) {
  std::lock_guard lock(listingMutex_);
  // Returned by value, so callers may change it without touching the kept listing.
  if (!recentEntries_ || recentFolder_ != folderPath) return std::nullopt;
  return recentEntries_;
}

void QarvFTPConnection::rememberListing(const std::string& folderPath, std::vector<QarvRemoteListingEntry> entries) {
  std::lock_guard lock(listingMutex_);
  recentFolder_ = folderPath;
  recentEntries_ = std::move(entries);
}

void QarvFTPConnection::noteListed(const std::string& folderPath, const QarvRemoteListingEntry& entry) {
  std::lock_guard lock(listingMutex_);
  if (!recentEntries_ || recentFolder_ != folderPath) return;
  auto same = std::find_if(recentEntries_->begin(), recentEntries_->end(),
                           [&](const QarvRemoteListingEntry& e) { return e.name == entry.name; });
  // Replaces an entry of the same name, else appends, so an item changed twice stays listed once.
  if (same == recentEntries_->end())
    recentEntries_->push_back(entry);
  else
    *same = entry;
}

void QarvFTPConnection::noteRemoved(const std::string& folderPath, const std::string& name) {
  std::lock_guard lock(listingMutex_);
  if (!recentEntries_ || recentFolder_ != folderPath) return;
  std::erase_if(*recentEntries_, [&](const QarvRemoteListingEntry& e) { return e.name == name; });
}

void QarvFTPConnection::forgetListing() {
  std::lock_guard lock(listingMutex_);
  recentEntries_.reset();
}

std::optional<std::uint32_t> QarvFTPConnection::newFileMode(const std::string& folderPath) {
  std::lock_guard lock(listingMutex_);
  if (newFileModeFolder_ != folderPath) return std::nullopt;
  return newFileMode_;
}

void QarvFTPConnection::learnNewFileMode(const std::string& folderPath, std::uint32_t mode) {
  std::lock_guard lock(listingMutex_);
  newFileModeFolder_ = folderPath;
  newFileMode_ = mode;
}
