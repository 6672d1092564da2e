/*
 * Implements the SFTP kind of remote item: the two create functions make a root whose connection
 * every child built from it shares, and each command, listing or transfer runs through a session
 * taken from that connection, with checkExchange turning a refused host key into a throw. Listings
 * are parsed chunk by chunk as they arrive. Comparison with local items refines listed dates by
 * asking the server for exact times. Uploads go to a temporary name, are checked by size and then
 * renamed into place. Mode and date changes update the cached entry_, and refreshInfo relies on
 * create having recorded whether the server answers path queries.
 */
#include "QarvFSSFTPObjectInfo.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "QarvAppleDouble.h"
#include "QarvCopyProgress.h"
#include "QarvErrorConstants.h"
#include "QarvErrorNumber.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvRemoteCommandText.h"
#include "QarvStorageSettings.h"
#include "QarvTemporaryName.h"
#include "QarvUtilFilterController.h"

namespace {

using Result = CurlSession::Result;
using Precision = QarvRemoteListingTime::Precision;

// Every path and link text put into a command in this file goes through this quoting.
std::string quoted(const std::string& text) { return QarvRemoteCommandText::sftpQuoted(text); }

// The date form the transfer library reads in an "mtime" command.
std::string httpDate(std::int64_t unixSeconds) {
  // gmtime_r gives UTC fields, so 0 becomes "Thu, 01 Jan 1970 00:00:00 GMT"; 64 bytes is ample for
  // this fixed form.
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// The type ID is checked before the cast, so a null or non-local object gives null.
QarvLocalFSObjectInfo* asLocal(QarvFSObjectInfo* object) {
  return object && object->getTypeID() == QarvFSTypeLocal ? dynamic_cast<QarvLocalFSObjectInfo*>(object) : nullptr;
}

}  // namespace

QarvFSObjectRef QarvFSSFTPObjectInfo::create(const Url& url, std::optional<std::string> user,
                                             std::optional<std::string> password,
                                             std::optional<std::string> identityFile) {
  auto connection = std::make_shared<QarvSFTPConnection>(url, user, password, identityFile);
  // The callback drops every chunk and returns true; only whether the path could be reached counts
  // here.
  const Result result = connection->connect(url.path(), [](const char*, std::size_t) { return true; });
  if (!result.ok()) throw ftpError(QarvErrorListingFailed, result, url.toString(), "cannot list " + url.toString());
  // "/~" leads to the login folder. Quoted command arguments are taken literally by the transfer
  // library, so the path is made absolute once, from the folder the server says the login starts in.
  std::string path = url.path();
  if (path == "/~" || path.rfind("/~/", 0) == 0) {
    std::string home = connection->loginFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // A login folder that is empty or relative cannot make the path absolute, so the root is
    // refused.
    if (home.empty() || home[0] != '/')
      throw QarvCopyObjectException(QarvErrorLocationNotReachable, QarvFTPEngineErrorDomain, 0,
                                    PlistDict{{"reason", "the server does not tell its login folder"}});
    // Example: login folder "/home/u/" is trimmed to "/home/u", so "/~/docs" becomes
    // "/home/u/docs" and "/~" becomes "/home/u"; with a login folder of "/" the prefix is empty
    // and "/~" ends as "" and then "/".
    path = (home == "/" ? "" : home) + path.substr(2);
    if (path.empty()) path = "/";
  }
  // The root has no parent and no listing entry; the connect above succeeded, so it is marked as
  // existing.
  auto* root = new QarvFSSFTPObjectInfo(connection, path, url.lastComponent(), nullptr, std::nullopt);
  root->flags |= QarvFSObjectExists;
  QarvFSObjectRef made = QarvFSObjectRef::adopt(root);
  // The root is there: a server that says so answers path queries.
  connection->setAnswersPathQueries(root->pathIsTaken().value_or(false));
  return made;
}

QarvFSObjectRef QarvFSSFTPObjectInfo::create(const QarvNetworkFileSystemObject& descriptor) {
  const Url& url = descriptor.serverURL();
  const bool guest = descriptor.shouldConnectAsGuest();
  // The descriptor's login comes first, then the user in the URL; a guest drops user and password
  // but keeps the identity file.
  std::optional<std::string> user = descriptor.login();
  if (!user && !url.user().empty()) user = url.user();
  try {
    return create(url, guest ? std::nullopt : user, guest ? std::nullopt : descriptor.password(),
                  descriptor.identityFile());
  } catch (const QarvCopyObjectException& e) {
    // The domain and OS code are kept; the location's description replaces any "itemData" already
    // in the info.
    PlistDict info = e.getInfoDict().value_or(PlistDict{});
    info["itemData"] = PlistDict{{"description", descriptor.displayDescription()}};
    throw QarvCopyObjectException(QarvErrorLocationNotReachable, e.getErrorDomain(), e.getOSErrorCode(), info);
  }
}

QarvFSSFTPObjectInfo::QarvFSSFTPObjectInfo(std::shared_ptr<QarvSFTPConnection> connection, std::string path,
                                           std::string itemName, QarvFSSFTPObjectInfo* parentFolder,
                                           std::optional<QarvRemoteListingEntry> entry)
    : QarvFSFTPObjectInfo(std::move(itemName), parentFolder, std::move(path), std::move(entry)),
      connection_(std::move(connection)) {}

// --- the tree's exchanges -----------------------------------------------------------------

void QarvFSSFTPObjectInfo::checkExchange(const Result& result) const {
  // Only a refused host key throws here; every other failure goes back to the caller to judge.
  if (auto refused = connection_->hostKeyRefusal(result)) throw *refused;
}

// When building the item's URL throws, the server's location stands in for it.
std::string QarvFSSFTPObjectInfo::urlString() const {
  const Url& server = connection_->location();
  try {
    return Url::remote(Url::Scheme::Sftp, server.host(), server.port(), path_, connection_->user()).toString();
  } catch (const UrlError&) {
    return server.toString();
  }
}

Result QarvFSSFTPObjectInfo::send(const std::vector<std::string>& commands) {
  // Each call takes its own session from the shared connection.
  Result result = connection_->session().commands(commands);
  checkExchange(result);
  return result;
}

QarvFSFTPObjectInfo::Ref QarvFSSFTPObjectInfo::subitemWithProperties(QarvRemoteListingEntry entry) {
  std::string itemName = entry.name;
  // Children share connection_ and have this item as parent; the listed entry gives their
  // attributes without a further request.
  return Ref::adopt(new QarvFSSFTPObjectInfo(connection_, childPath(itemName), itemName, this, std::move(entry)));
}

QarvFSObjectRef QarvFSSFTPObjectInfo::copyVirtualSubItemWithName(const std::string& itemName) {
  // An unusable name gives a null reference instead of a throw; the item made otherwise has no
  // entry and is not marked as existing.
  if (!usableName(itemName)) return {};
  return QarvFSObjectRef::adopt(new QarvFSSFTPObjectInfo(connection_, childPath(itemName), itemName, this, std::nullopt));
}

std::vector<QarvRemoteListingEntry> QarvFSSFTPObjectInfo::list(CurlSession& session) {
  QarvRemoteListingParser parser(QarvRemoteListingParser::Format::List, std::time(nullptr));
  std::vector<QarvRemoteListingEntry> entries;
  std::optional<std::string> failure;
  std::string pending;
  // The parser eats whole lines from pending and reports how many bytes it used, and those bytes
  // are dropped; only the first failure is kept, and the return value is what the chunk callback
  // hands back to session.list.
  auto take = [&](bool atEnd) {
    QarvRemoteListingParser::Result parsed = parser.consume(pending, atEnd);
    for (auto& entry : parsed.entries) entries.push_back(std::move(entry));
    pending.erase(0, parsed.consumed);
    if (parsed.failure && !failure) failure = parsed.failure;
    return !failure;
  };
  // Chunks are parsed as they arrive; only an incomplete last line waits for the next one.
  const Result result = session.list(path_, [&](const char* data, std::size_t length) {
    pending.append(data, length);
    return take(false);
  });
  checkExchange(result);
  // The final pass with atEnd set parses a last line that had no line end; it is skipped when the
  // transfer or parsing already failed.
  if (result.ok() && !failure) take(true);
  // A folder that cannot be read is never taken for an empty one.
  if (!result.ok() || failure)
    throw ftpError(QarvErrorListingFailed, result, urlString(), failure.value_or("cannot list " + path_));
  return entries;
}

// --- attributes ---------------------------------------------------------------------------

std::optional<PlistDate> QarvFSSFTPObjectInfo::copyModificationDate() {
  if (!entry_) refreshInfo();
  if (!entry_ || entry_->modified.precision == QarvRemoteListingTime::Precision::None) return std::nullopt;
  std::int64_t seconds = entry_->modified.seconds;
  // Server-local times are moved to UTC by the learnt offset, taken as zero until learnt: listed
  // 7200 with an offset of 3600 gives 3600.
  if (entry_->modified.isServerLocal()) seconds -= connection_->dates().offset().value_or(0);
  return PlistDate::fromUnix(static_cast<double>(seconds));
}

std::optional<std::int64_t> QarvFSSFTPObjectInfo::exactModificationTime() {
  CurlSession session = connection_->session();
  Result result;
  long long seconds = -1;
  // Only the seconds out-parameter is used; it stays -1 when the server tells no time.
  session.remoteSize(path_, &result, &seconds);
  checkExchange(result);
  if (seconds < 0) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

std::optional<PlistDate> QarvFSSFTPObjectInfo::preciseModificationDate() {
  // Files and non-links only; the exact time is stored in entry_ with second precision, so later
  // calls make no request.
  if (entry_ && entry_->modified.precision != Precision::Second && !isDirectory() && !isSymbolicLink())
    if (auto exact = exactModificationTime()) entry_->modified = {Precision::Second, *exact};
  return copyModificationDate();
}

QarvCompareResult QarvFSSFTPObjectInfo::compareWith(QarvFSObjectInfo* other) {
  QarvLocalFSObjectInfo* local = asLocal(other);
  // Comparisons with anything but a local item are left to the base class.
  if (!local) return QarvFSObjectInfo::compareWith(other);
  if (isDirectory() != local->isDirectory()) return QarvCompareIncompatible;
  // Links are the same when their texts are: their own dates cannot be set over SFTP.
  if (isSymbolicLink() || local->isSymbolicLink()) {
    if (isSymbolicLink() != local->isSymbolicLink()) return QarvCompareIncompatible;
    auto path = local->getFileSystemRepresentation();
    auto text = path ? readLink(*path) : std::nullopt;
    // Equal only when the local link's text can be read and matches the listed target; a failed
    // read counts as incompatible.
    return text && *text == entry_->linkTarget ? QarvCompareEqual : QarvCompareIncompatible;
  }
  QarvRemoteDateComparison& dates = connection_->dates();
  QarvRemoteListingTime modified = entry_ ? entry_->modified : QarvRemoteListingTime{};
  if (!isDirectory() && modified.isServerLocal()) {
    using Precision = QarvRemoteListingTime::Precision;
    // The offset is learnt only from minute-precision listings while dates still wants it, by
    // pairing the listed time with the exact one; a failed request is recorded instead.
    if (modified.precision == Precision::Minute && dates.wantsOffset()) {
      if (auto exact = exactModificationTime())
        dates.learnOffset(modified, *exact);
      else
        dates.learningFailed();
    }
    // Older items are listed by day only, and without the server's offset minutes say little: an
    // edit within the day or the hour would pass unseen, so such an item's exact time is asked.
    if (modified.precision == Precision::Day || !dates.offset())
      if (auto exact = exactModificationTime()) modified = {Precision::Second, *exact};
  }
  const QarvLocalItemInfo& info = local->getItemInfo();
  // On the local side a folder passes size 0, so the comparison rests on its date and kind.
  QarvRemoteDateComparison::RemoteSide remote{modified, size(), isDirectory()};
  QarvRemoteDateComparison::LocalSide side{info.modificationTime, info.isDirectory() ? 0 : info.size,
                                           info.isDirectory()};
  return dates.compare(remote, side);
}

// --- upload -------------------------------------------------------------------------------

void QarvFSSFTPObjectInfo::uploadAs(const std::string& itemName, std::uint64_t size, const Upload& upload,
                                    QarvErrorNumber number, QarvFSObjectInfo* source) {
  const std::string target = childPath(itemName);
  // The temporary item is made in the same folder as the target, so the final step is a rename
  // within one folder.
  const std::string temporary = childPath(QarvTemporaryName::fresh());
  const std::string targetURL = urlString() + "/" + Url::percentEncode(itemName, false);
  // Both names are checked before anything is sent.
  QarvRemoteCommandText::requireSendable(target, number, targetURL);
  QarvRemoteCommandText::requireSendable(temporary, number, targetURL);
  CurlSession session = connection_->session();
  // Removing the temporary item ignores its own result; the error already at hand is the one
  // thrown.
  const auto discardTemporary = [&] { session.commands({"rm " + quoted(temporary)}); };

  // Skipping is offered only while the bytes are being sent.
  if (upload.action) upload.action->setSkipEnabled(true);
  Result result = session.upload(temporary, upload.read, size, upload.rewind);
  if (upload.action) upload.action->setSkipEnabled(false);
  checkExchange(result);
  if (!result.ok()) {
    discardTemporary();
    // A transfer ended by the user is reported as stopped rather than as a transfer failure.
    if (*upload.stopped) throw QarvFSObjectStopped(number, source);
    throw ftpError(number, result, targetURL, "cannot upload " + target);
  }
  // What the server holds is what was sent, or the item is not replaced.
  Result asked;
  long long stored = session.remoteSize(temporary, &asked);
  // The library leaves the length of an empty file untold; the file is there all the same.
  if (stored < 0 && asked.ok() && *upload.sent == 0) stored = 0;
  if (stored < 0 || static_cast<std::uint64_t>(stored) != *upload.sent) {
    discardTemporary();
    throw ftpError(number, asked, targetURL,
                   "the server holds " + (stored < 0 ? std::string("nothing") : std::to_string(stored) + " bytes") +
                       " of the " + std::to_string(*upload.sent) + " sent for " + target);
  }
  if (session.commands({"rename " + quoted(temporary) + " " + quoted(target)}).ok()) return;
  // The server does not rename over an existing item: move the old one aside, put the new one in
  // its place, and only then let the old one go (or put it back).
  const std::string aside = childPath(QarvTemporaryName::fresh());
  // Nothing has changed yet, so when the old item cannot be moved aside only the temporary item is
  // removed.
  Result moved = session.commands({"rename " + quoted(target) + " " + quoted(aside)});
  if (!moved.ok()) {
    discardTemporary();
    throw ftpError(number, moved, targetURL, "cannot replace " + target);
  }
  Result placed = session.commands({"rename " + quoted(temporary) + " " + quoted(target)});
  if (!placed.ok()) {
    // The old item is put back in place, ignoring that rename's result, before the temporary item
    // is removed.
    session.commands({"rename " + quoted(aside) + " " + quoted(target)});
    discardTemporary();
    throw ftpError(number, placed, targetURL, "cannot replace " + target);
  }
  // The new item is already in place, so a failure to remove the old one is ignored.
  session.commands({"rm " + quoted(aside)});
}

QarvRemoteListingEntry QarvFSSFTPObjectInfo::uploadLink(QarvLocalFSObjectInfo* source, const std::string& itemName) {
  const std::string target = childPath(itemName);
  const std::string targetURL = urlString() + "/" + Url::percentEncode(itemName, false);
  QarvRemoteCommandText::requireSendable(target, QarvErrorLinkNotCreated, targetURL);
  const auto path = source->getFileSystemRepresentation();
  const auto text = path ? readLink(*path) : std::nullopt;
  // The error is the errno left by reading the link, or ENOENT when that is zero.
  if (!text) throw QarvFSObjectPosixError(QarvErrorLinkNotCreated, errno ? errno : ENOENT, source);
  QarvRemoteCommandText::requireSendable(*text, QarvErrorLinkNotCreated, targetURL);
  // The link text comes first, the new link second.
  const std::string command = "symlink " + quoted(*text) + " " + quoted(target);
  Result result = send({command});
  if (!result.ok()) {
    // Something already there: a link is replaced whole, as a copy would be.
    send({"rm " + quoted(target)});
    result = send({command});
  }
  if (!result.ok()) throw ftpError(QarvErrorLinkNotCreated, result, targetURL, "cannot make the link " + target);
  // The entry is built here rather than listed: a link with text "../a" gets size 4.
  QarvRemoteListingEntry entry;
  entry.name = itemName;
  entry.type = QarvRemoteItemLink;
  entry.linkTarget = *text;
  entry.size = text->size();
  return entry;
}

// --- attributes onto the server -----------------------------------------------------------

void QarvFSSFTPObjectInfo::copyAttributesFrom(QarvFSObjectInfo* source, QarvCopyProgress*) {
  QarvLocalFSObjectInfo* local = asLocal(source);
  // Only local sources can give attributes.
  if (!local) throw QarvCopyObjectException(QarvErrorOperationFailed);
  // Mode and date commands follow links, so a link keeps the server's own.
  if (local->isSymbolicLink() || isSymbolicLink()) return;
  QarvRemoteCommandText::requireSendable(path_, QarvErrorAttributesNotCopied, urlString());
  const QarvLocalItemInfo& info = local->getItemInfo();
  std::vector<std::string> commands;
  char mode[16];
  // Type bits are masked off, so mode 0100644 is sent as "0644".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.mode & 07777));
  // The chmod is left out when the settings disable permissions detection; the date is always
  // sent.
  if (!QarvStorageSettings::shared().disablePermissionsDetection)
    commands.push_back(std::string("chmod ") + mode + " " + quoted(path_));
  const std::int64_t modified = info.modificationTime.tv_sec;
  commands.push_back("mtime " + quoted(httpDate(modified)) + " " + quoted(path_));
  // One exchange for both: the first refused ends it, and the reply tells which.
  const Result result = send(commands);
  if (!result.ok()) throw ftpError(QarvErrorAttributesNotCopied, result, urlString(), "cannot set the mode or date of " + path_);
  // The cached entry takes the values just sent, so later comparisons have second precision
  // without asking again.
  if (!entry_) entry_ = QarvRemoteListingEntry{};
  entry_->mode = info.mode & 07777;
  entry_->modified = {Precision::Second, modified};
}

void QarvFSSFTPObjectInfo::resetDates(QarvCopyProgress*) {
  if (isSymbolicLink()) return;
  // Links, and items whose exact time the server will not tell, are left as they are; otherwise
  // that time is sent back with "mtime".
  const auto exact = exactModificationTime();
  if (!exact) return;
  QarvRemoteCommandText::requireSendable(path_, QarvErrorAttributesNotCopied, urlString());
  const Result result = send({"mtime " + quoted(httpDate(*exact)) + " " + quoted(path_)});
  if (!result.ok()) throw ftpError(QarvErrorAttributesNotCopied, result, urlString(), "cannot set the date of " + path_);
  if (entry_) entry_->modified = {Precision::Second, *exact};
}

// --- removal and folders ------------------------------------------------------------------

void QarvFSSFTPObjectInfo::remove(QarvCopyProgress*) {
  QarvRemoteCommandText::requireSendable(path_, QarvErrorItemNotDeleted, urlString());
  // Folders are removed with "rmdir", every other item with "rm".
  const Result result = send({std::string(isDirectory() ? "rmdir " : "rm ") + quoted(path_)});
  if (!result.ok()) {
    // Already gone counts as removed.
    refreshInfo();
    if (exists()) throw ftpError(QarvErrorItemNotDeleted, result, urlString(), "cannot remove " + path_);
  }
  flags &= ~QarvFSObjectExists;
  // The companion goes with its item; one already gone is no failure.
  auto* parentFolder = dynamic_cast<QarvFSSFTPObjectInfo*>(getParent());
  // The companion sits in the parent folder as the AppleDouble prefix plus the name; one whose
  // path cannot be sent is skipped, and the result of its removal is ignored.
  if (hasCompanion_ && !isDirectory() && parentFolder) {
    const std::string companion = parentFolder->childPath(QarvAppleDouble::kPrefix + getName());
    if (QarvRemoteCommandText::isSendable(companion)) send({"rm " + quoted(companion)});
    hasCompanion_ = false;
  }
}

void QarvFSSFTPObjectInfo::createSubFolder(const std::string& itemName, QarvFSObjectRef* folder, QarvCopyProgress*) {
  const std::string target = childPath(itemName);
  if (!usableName(itemName))
    throw QarvCopyObjectException(QarvErrorFolderNotCreated, QarvNSPOSIXErrorDomain, EINVAL,
                                  PlistDict{{"reason", "the name \"" + itemName + "\" cannot be used on the server"}},
                                  urlString());
  QarvRemoteCommandText::requireSendable(target, QarvErrorFolderNotCreated, urlString());
  QarvRemoteListingEntry entry;
  entry.name = itemName;
  entry.type = QarvRemoteItemFolder;
  // The child is made before the mkdir, and the adopted reference frees it if anything below
  // throws.
  QarvFSSFTPObjectInfo* child = new QarvFSSFTPObjectInfo(connection_, target, itemName, this, entry);
  QarvFSObjectRef made = QarvFSObjectRef::adopt(child);
  const Result result = send({"mkdir " + quoted(target)});
  if (!result.ok()) {
    // A folder already there is what was asked for.
    try {
      CurlSession session = connection_->session();
      // Listing the new child proves the folder is there; any listing failure is reported with the
      // mkdir's result.
      child->list(session);
    } catch (const QarvCopyObjectException&) {
      throw ftpError(QarvErrorFolderNotCreated, result, urlString(), "cannot create the folder " + target);
    }
  }
  // The caller may pass no out-parameter.
  if (folder) *folder = made;
}

void QarvFSSFTPObjectInfo::optimizeCopySettings(bool isDestination) {
  if (isDestination) {
    // Companions on the server stand for their items' metadata, not for items of their own.
    if (QarvUtilFilterController* filters = QarvUtilFilterController::sharedInstance())
      filters->getSystemFilter()->addFakeRessourceForksException();
  }
  // An existing file needs no reach test; otherwise this item's path is listed, discarding the
  // data, as a test of the connection.
  if (exists() && !isDirectory()) return;
  CurlSession session = connection_->session();
  const Result result = session.list(path_, [](const char*, std::size_t) { return true; });
  checkExchange(result);
  if (!result.ok())
    throw ftpError(QarvErrorLocationNotReachable, result, urlString(),
                   "cannot reach " + connection_->location().toString());
}

// --- identity -----------------------------------------------------------------------------

std::optional<bool> QarvFSSFTPObjectInfo::pathIsTaken() {
  if (!QarvRemoteCommandText::isSendable(path_)) return std::nullopt;
  // "*" lets the query fail without failing the exchange; the answer shows in the reply only when
  // the path is there.
  const Result result = send({"*statvfs " + quoted(path_)});
  if (!result.ok()) return std::nullopt;
  // A reply containing "statvfs:" means the path is taken; any other reply means it is free.
  return result.reply.find("statvfs:") != std::string::npos;
}

void QarvFSSFTPObjectInfo::refreshInfo() {
  // The folder read is skipped only for an item not known to exist, with a parent (the root is
  // always read), on a server that answers path queries, when the answer is an explicit false;
  // none falls through to the base.
  if (!exists() && getParent() && connection_->answersPathQueries() && pathIsTaken() == false) return;
  QarvFSFTPObjectInfo::refreshInfo();
}

bool QarvFSSFTPObjectInfo::isEqualTo(QarvFSObjectInfo* other) {
  auto* remote = dynamic_cast<QarvFSSFTPObjectInfo*>(other);
  // The same server location and the same path; any item that is not SFTP gives false.
  return remote && remote->connection_->location() == connection_->location() && remote->path_ == path_;
}

std::optional<Url> QarvFSSFTPObjectInfo::copyURL() {
  // An item not known to exist has no URL, nor has one whose URL cannot be built.
  if (!exists()) return std::nullopt;
  const Url& server = connection_->location();
  try {
    return Url::remote(Url::Scheme::Sftp, server.host(), server.port(), path_, connection_->user());
  } catch (const UrlError&) {
    return std::nullopt;
  }
}
