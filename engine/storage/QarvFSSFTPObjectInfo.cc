#include "QarvFSSFTPObjectInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <set>

#include "QarvAppleDouble.h"
#include "QarvCopyProgress.h"
#include "QarvErrorConstants.h"
#include "QarvErrorNumber.h"
#include "QarvFd.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvRemoteCommandText.h"
#include "QarvTemporaryName.h"
#include "QarvUtilFilterController.h"

namespace {

using Result = CurlSession::Result;

std::string quoted(const std::string& text) { return QarvRemoteCommandText::sftpQuoted(text); }

QarvCopyObjectException serverError(int number, const Result& result, const std::string& what) {
  QarvCopyObjectException error = QarvCopyObjectException::withFTPReply(number, QarvFTPEngineErrorDomain,
                                                                        result.code, result.reply);
  error.addItemToDict("reason", what + (result.error.empty() ? "" : ": " + result.error));
  return error;
}

// The date form the transfer library reads in an "mtime" command.
std::string httpDate(std::int64_t unixSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

QarvLocalFSObjectInfo* asLocal(QarvFSObjectInfo* object) {
  return object && object->getTypeID() == QarvFSTypeLocal ? dynamic_cast<QarvLocalFSObjectInfo*>(object) : nullptr;
}

std::optional<std::string> readLinkText(const std::string& path) {
  char buffer[PATH_MAX + 1];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  if (length < 0 || length > PATH_MAX) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

QarvFSObjectRef QarvFSSFTPObjectInfo::create(const Url& url, std::optional<std::string> user,
                                             std::optional<std::string> password,
                                             std::optional<std::string> identityFile) {
  auto connection = std::make_shared<QarvSFTPConnection>(url, user, password, identityFile);
  const Result result = connection->connect(url.path(), [](const char*, std::size_t) { return true; });
  if (!result.ok()) throw serverError(QarvErrorListingFailed, result, "cannot list " + url.toString());
  // "/~" leads to the login folder. Quoted command arguments are taken literally by the transfer
  // library, so the path is made absolute once, from the folder the server says the login starts in.
  std::string path = url.path();
  if (path == "/~" || path.rfind("/~/", 0) == 0) {
    std::string home = connection->loginFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty() || home[0] != '/')
      throw QarvCopyObjectException(QarvErrorLocationNotReachable, QarvFTPEngineErrorDomain, 0,
                                    PlistDict{{"reason", "the server does not tell its login folder"}});
    path = (home == "/" ? "" : home) + path.substr(2);
    if (path.empty()) path = "/";
  }
  auto* root = new QarvFSSFTPObjectInfo(connection, path, url.lastComponent(), nullptr, std::nullopt);
  root->flags |= QarvFSObjectExists;
  return QarvFSObjectRef::adopt(root);
}

QarvFSObjectRef QarvFSSFTPObjectInfo::create(const QarvNetworkFileSystemObject& descriptor) {
  const Url& url = descriptor.serverURL();
  const bool guest = descriptor.shouldConnectAsGuest();
  std::optional<std::string> user = descriptor.login();
  if (!user && !url.user().empty()) user = url.user();
  try {
    return create(url, guest ? std::nullopt : user, guest ? std::nullopt : descriptor.password(),
                  descriptor.identityFile());
  } catch (const QarvCopyObjectException& e) {
    PlistDict info = e.getInfoDict().value_or(PlistDict{});
    info["itemData"] = PlistDict{{"description", descriptor.displayDescription()}};
    throw QarvCopyObjectException(QarvErrorLocationNotReachable, e.getErrorDomain(), e.getOSErrorCode(), info);
  }
}

QarvFSSFTPObjectInfo::QarvFSSFTPObjectInfo(std::shared_ptr<QarvSFTPConnection> connection, std::string path,
                                           std::string itemName, QarvFSSFTPObjectInfo* parentFolder,
                                           std::optional<QarvRemoteListingEntry> entry)
    : QarvFSObjectInfo(std::move(itemName), parentFolder, entry ? std::uint32_t{QarvFSObjectExists} : 0u),
      connection_(std::move(connection)),
      path_(std::move(path)),
      entry_(std::move(entry)) {}

std::string QarvFSSFTPObjectInfo::childPath(const std::string& itemName) const {
  return path_ == "/" ? "/" + itemName : path_ + "/" + itemName;
}

void QarvFSSFTPObjectInfo::checkHostKey(const Result& result) const {
  if (auto refused = connection_->hostKeyRefusal(result)) throw *refused;
}

Result QarvFSSFTPObjectInfo::send(const std::vector<std::string>& commands) {
  Result result = connection_->session().commands(commands);
  checkHostKey(result);
  return result;
}

Result QarvFSSFTPObjectInfo::list(std::vector<QarvRemoteListingEntry>& entries, std::string& failure) {
  CurlSession session = connection_->session();
  return list(session, entries, failure);
}

Result QarvFSSFTPObjectInfo::list(CurlSession& session, std::vector<QarvRemoteListingEntry>& entries,
                                  std::string& failure) {
  QarvRemoteListingParser parser(QarvRemoteListingParser::Format::List, std::time(nullptr));
  std::string pending;
  auto take = [&](bool atEnd) {
    QarvRemoteListingParser::Result parsed = parser.consume(pending, atEnd);
    entries.insert(entries.end(), parsed.entries.begin(), parsed.entries.end());
    pending.erase(0, parsed.consumed);
    if (parsed.failure) failure = *parsed.failure;
    return !parsed.failure;
  };
  const CurlSession::Sink sink = [&](const char* data, std::size_t length) {
    pending.append(data, length);
    return take(false);
  };
  Result result = session.list(path_, sink);
  checkHostKey(result);
  if (result.ok() && failure.empty()) take(true);
  return result;
}

void QarvFSSFTPObjectInfo::getDirectoryContent(std::vector<QarvFSObjectRef>& out, bool, bool* gotItems) {
  std::vector<QarvRemoteListingEntry> entries;
  std::string failure;
  const Result result = list(entries, failure);
  // A folder that cannot be read is never taken for an empty one.
  if (!result.ok() || !failure.empty()) {
    QarvCopyObjectException error = serverError(QarvErrorListingFailed, result, "cannot list " + path_);
    if (!failure.empty()) error.addItemToDict("reason", failure);
    throw error;
  }
  std::set<std::string> names;
  for (const QarvRemoteListingEntry& entry : entries) names.insert(entry.name);
  for (QarvRemoteListingEntry& entry : entries) {
    const std::string childName = entry.name;
    auto* child = new QarvFSSFTPObjectInfo(connection_, childPath(childName), childName, this, std::move(entry));
    child->hasCompanion_ = names.contains(QarvAppleDouble::kPrefix + childName);
    out.push_back(QarvFSObjectRef::adopt(child));
  }
  std::sort(out.begin(), out.end(),
            [](const QarvFSObjectRef& a, const QarvFSObjectRef& b) { return CompareQarvFSObjectInfo(a.get(), b.get()); });
  if (gotItems) *gotItems = !out.empty();
}

std::optional<std::int64_t> QarvFSSFTPObjectInfo::exactModificationTime() {
  // The library reads the item's attributes before its first byte: a download stopped at once tells
  // the exact time without moving the file.
  CurlSession session = connection_->session();
  const Result result = session.download(path_, [](const char*, std::size_t) { return false; }, nullptr);
  checkHostKey(result);
  curl_off_t seconds = -1;
  if ((result.ok() || result.code == CURLE_WRITE_ERROR) &&
      curl_easy_getinfo(session.handle(), CURLINFO_FILETIME_T, &seconds) == CURLE_OK && seconds >= 0)
    return static_cast<std::int64_t>(seconds);
  return std::nullopt;
}

std::optional<PlistDate> QarvFSSFTPObjectInfo::copyModificationDate() {
  if (!entry_) refreshInfo();
  if (!entry_ || entry_->modified.precision == QarvRemoteListingTime::Precision::None) return std::nullopt;
  std::int64_t seconds = entry_->modified.seconds;
  if (entry_->modified.isServerLocal()) seconds -= connection_->dates().offset().value_or(0);
  return PlistDate::fromUnix(static_cast<double>(seconds));
}

QarvCompareResult QarvFSSFTPObjectInfo::compareWith(QarvFSObjectInfo* other) {
  QarvLocalFSObjectInfo* local = asLocal(other);
  if (!local) return QarvFSObjectInfo::compareWith(other);
  if (isDirectory() != local->isDirectory()) return QarvCompareIncompatible;
  // Links are the same when their texts are: their own dates cannot be set over SFTP.
  if (isSymbolicLink() || local->isSymbolicLink()) {
    if (isSymbolicLink() != local->isSymbolicLink()) return QarvCompareIncompatible;
    auto path = local->getFileSystemRepresentation();
    auto text = path ? readLinkText(*path) : std::nullopt;
    return text && *text == entry_->linkTarget ? QarvCompareEqual : QarvCompareIncompatible;
  }
  QarvRemoteDateComparison& dates = connection_->dates();
  QarvRemoteListingTime modified = entry_ ? entry_->modified : QarvRemoteListingTime{};
  if (!isDirectory() && modified.isServerLocal()) {
    using Precision = QarvRemoteListingTime::Precision;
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
  QarvRemoteDateComparison::RemoteSide remote{modified, size(), isDirectory()};
  QarvRemoteDateComparison::LocalSide side{info.modificationTime, info.isDirectory() ? 0 : info.size,
                                           info.isDirectory()};
  return dates.compare(remote, side);
}

void QarvFSSFTPObjectInfo::uploadFile(QarvLocalFSObjectInfo* source, const std::string& itemName,
                                      QarvCopyProgress* action) {
  const auto sourcePath = source->getFileSystemRepresentation();
  if (!sourcePath) throw QarvCopyObjectException(QarvErrorFileNotCopied);
  QarvFd file(open(sourcePath->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) throw QarvCopyObjectException::posix(QarvErrorFileNotCopied, errno, sourcePath);
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw QarvCopyObjectException::posix(QarvErrorFileNotCopied, errno ? errno : EINVAL, sourcePath);

  std::uint64_t sent = 0;
  const CurlSession::Source read = [&](char* buffer, std::size_t capacity) -> long long {
    if (action && action->isStopRequested()) return -1;
    const ssize_t count = ::read(file.get(), buffer, capacity);
    if (count < 0) return -1;
    sent += static_cast<std::uint64_t>(count);
    if (action) {
      action->increaseSizeCopiedBy(static_cast<std::uint64_t>(count));
      action->pauseIfNeeded();
    }
    return count;
  };
  const CurlSession::Rewind rewind = [&] {
    sent = 0;
    return lseek(file.get(), 0, SEEK_SET) == 0;
  };
  uploadStream(itemName, static_cast<std::uint64_t>(st.st_size), read, rewind, sent, QarvErrorFileNotCopied);
}

bool QarvFSSFTPObjectInfo::uploadCompanion(QarvLocalFSObjectInfo* source, const std::string& itemName) {
  const auto sourcePath = source->getFileSystemRepresentation();
  if (!sourcePath) return false;
  std::optional<QarvAppleDouble> companion;
  if (const int err = QarvAppleDouble::readPath(*sourcePath, companion); err != 0)
    throw QarvCopyObjectException::posix(QarvErrorFileNotUploaded, err, sourcePath);
  if (!companion) return false;
  const std::string companionName = QarvAppleDouble::kPrefix + itemName;
  QarvRemoteCommandText::requireSendable(childPath(companionName), QarvErrorFileNotUploaded,
                                         source->copyURLEvenIfNotValid());
  // Streamed from memory: the fork is an attribute, small by nature.
  std::uint64_t sent = 0;
  const CurlSession::Source read = [&](char* buffer, std::size_t capacity) -> long long {
    const std::size_t count = companion->read(buffer, capacity);
    sent += count;
    return static_cast<long long>(count);
  };
  const CurlSession::Rewind rewind = [&] {
    companion->rewind();
    sent = 0;
    return true;
  };
  uploadStream(companionName, companion->size(), read, rewind, sent, QarvErrorFileNotUploaded);
  return true;
}

void QarvFSSFTPObjectInfo::uploadStream(const std::string& itemName, std::uint64_t size,
                                        const CurlSession::Source& read, const CurlSession::Rewind& rewind,
                                        const std::uint64_t& sent, QarvErrorNumber number) {
  const std::string target = childPath(itemName);
  const std::string temporary = childPath(QarvTemporaryName::fresh());
  CurlSession session = connection_->session();
  const auto discardTemporary = [&] { session.commands({"rm " + quoted(temporary)}); };
  Result result = session.upload(temporary, read, size, rewind);
  checkHostKey(result);
  if (!result.ok()) {
    discardTemporary();
    throw serverError(number, result, "cannot upload " + target);
  }
  // What the server holds is what was sent, or the item is not replaced.
  std::vector<QarvRemoteListingEntry> entries;
  std::string failure;
  const Result listed = list(session, entries, failure);
  const std::string temporaryLeaf = temporary.substr(temporary.rfind('/') + 1);
  const auto stored = std::find_if(entries.begin(), entries.end(),
                                   [&](const QarvRemoteListingEntry& entry) { return entry.name == temporaryLeaf; });
  if (stored == entries.end() || stored->size != sent) {
    discardTemporary();
    QarvCopyObjectException error = serverError(number, listed, "");
    error.addItemToDict("reason", "the server holds " +
                                      (stored == entries.end() ? std::string("nothing") : std::to_string(stored->size) +
                                                                                              " bytes") +
                                      " of the " + std::to_string(sent) + " sent for " + target);
    throw error;
  }
  if (session.commands({"rename " + quoted(temporary) + " " + quoted(target)}).ok()) return;
  // The server does not rename over an existing item: move the old one aside, put the new one in
  // its place, and only then let the old one go (or put it back).
  const std::string aside = childPath(QarvTemporaryName::fresh());
  Result moved = session.commands({"rename " + quoted(target) + " " + quoted(aside)});
  if (!moved.ok()) {
    discardTemporary();
    throw serverError(number, moved, "cannot replace " + target);
  }
  Result placed = session.commands({"rename " + quoted(temporary) + " " + quoted(target)});
  if (!placed.ok()) {
    session.commands({"rename " + quoted(aside) + " " + quoted(target)});
    discardTemporary();
    throw serverError(number, placed, "cannot replace " + target);
  }
  session.commands({"rm " + quoted(aside)});
}

void QarvFSSFTPObjectInfo::addFileFrom(QarvFSObjectInfo* source, const std::string& itemName, QarvFSObjectRef* created,
                                       QarvCopyProgress* action) {
  QarvLocalFSObjectInfo* local = asLocal(source);
  if (!local) throw QarvCopyObjectException(QarvErrorOperationFailed);
  const std::string target = childPath(itemName);
  QarvRemoteListingEntry entry;
  entry.name = itemName;
  if (local->isSymbolicLink()) {
    QarvRemoteCommandText::requireSendable(target, QarvErrorLinkNotCreated, source->copyURLEvenIfNotValid());
    const auto path = local->getFileSystemRepresentation();
    const auto text = path ? readLinkText(*path) : std::nullopt;
    if (!text) throw QarvCopyObjectException::posix(QarvErrorLinkNotCreated, errno ? errno : ENOENT, path);
    QarvRemoteCommandText::requireSendable(*text, QarvErrorLinkNotCreated, source->copyURLEvenIfNotValid());
    // The link text comes first, the new link second.
    const std::string command = "symlink " + quoted(*text) + " " + quoted(target);
    Result result = send({command});
    if (!result.ok()) {
      // Something already there: a link is replaced whole, as a copy would be.
      send({"rm " + quoted(target)});
      result = send({command});
    }
    if (!result.ok()) throw serverError(QarvErrorLinkNotCreated, result, "cannot make the link " + target);
    entry.type = QarvRemoteItemLink;
    entry.linkTarget = *text;
  } else {
    QarvRemoteCommandText::requireSendable(target, QarvErrorFileNotCopied, source->copyURLEvenIfNotValid());
    uploadFile(local, itemName, action);
    entry.size = local->getItemInfo().size;
  }
  auto* child = new QarvFSSFTPObjectInfo(connection_, target, itemName, this, entry);
  QarvFSObjectRef made = QarvFSObjectRef::adopt(child);
  // The item is on the server whatever follows: its attributes' failure and its companion's are
  // reported after both were tried, the first one kept.
  std::optional<QarvCopyObjectException> pending;
  try {
    child->copyAttributesFrom(source, action);
  } catch (const QarvCopyObjectException& e) {
    pending = e;
  }
  if (!local->isSymbolicLink()) {
    try {
      child->hasCompanion_ = uploadCompanion(local, itemName);
    } catch (const QarvCopyObjectException& e) {
      if (!pending) pending = e;
    }
  }
  if (created) *created = made;
  if (pending) throw *pending;
}

void QarvFSSFTPObjectInfo::copyAttributesFrom(QarvFSObjectInfo* source, QarvCopyProgress*) {
  QarvLocalFSObjectInfo* local = asLocal(source);
  if (!local) throw QarvCopyObjectException(QarvErrorOperationFailed);
  // Mode and date commands follow links, so a link keeps the server's own.
  if (local->isSymbolicLink()) return;
  QarvRemoteCommandText::requireSendable(path_, QarvErrorAttributesNotCopied);
  const QarvLocalItemInfo& info = local->getItemInfo();
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.mode & 07777));
  const Result chmod = send({std::string("chmod ") + mode + " " + quoted(path_)});
  if (!chmod.ok()) throw serverError(QarvErrorAttributesNotCopied, chmod, "cannot set the mode of " + path_);
  setDate(info.modificationTime.tv_sec);
  if (!entry_) entry_ = QarvRemoteListingEntry{};
  entry_->mode = info.mode & 07777;
}

void QarvFSSFTPObjectInfo::setDate(std::int64_t unixSeconds) {
  QarvRemoteCommandText::requireSendable(path_, QarvErrorAttributesNotCopied);
  const Result result = send({"mtime " + quoted(httpDate(unixSeconds)) + " " + quoted(path_)});
  if (!result.ok()) throw serverError(QarvErrorAttributesNotCopied, result, "cannot set the date of " + path_);
  if (entry_) entry_->modified = {QarvRemoteListingTime::Precision::Second, unixSeconds};
}

void QarvFSSFTPObjectInfo::resetDates(QarvCopyProgress*) {
  if (isSymbolicLink()) return;
  if (auto exact = exactModificationTime()) setDate(*exact);
}

void QarvFSSFTPObjectInfo::copyAttributesTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  QarvLocalFSObjectInfo* local = asLocal(destination);
  if (!local) return QarvFSObjectInfo::copyAttributesTo(destination, action);
  const auto path = local->getFileSystemRepresentation();
  if (!path || isSymbolicLink()) return;
  if (entry_ && entry_->mode && fchmodat(AT_FDCWD, path->c_str(), *entry_->mode, 0) != 0)
    throw QarvCopyObjectException::posix(QarvErrorAttributesNotCopied, errno, path);
  const auto exact = isDirectory() ? std::nullopt : exactModificationTime();
  const auto date = copyModificationDate();
  if (!exact && !date) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {exact ? *exact : static_cast<time_t>(date->toUnix()), 0}};
  if (utimensat(AT_FDCWD, path->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw QarvCopyObjectException::posix(QarvErrorAttributesNotCopied, errno, path);
}

void QarvFSSFTPObjectInfo::copyTo(QarvFSObjectInfo* destination, const std::string& itemName, QarvFSObjectRef* created,
                                  QarvCopyProgress* action) {
  QarvLocalFSObjectInfo* folder = asLocal(destination);
  if (!folder) return QarvFSObjectInfo::copyTo(destination, itemName, created, action);
  if (isDirectory()) return folder->createSubFolder(itemName, created, action);
  const auto folderPath = folder->getFileSystemRepresentation();
  if (!folderPath) throw QarvCopyObjectException(QarvErrorFileNotCopied);
  QarvFd dir(open(folderPath->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) throw QarvCopyObjectException::posix(QarvErrorFileNotCopied, errno, folderPath);
  const std::string temporary = QarvTemporaryName::fresh();
  if (isSymbolicLink()) {
    if (symlinkat(entry_->linkTarget.c_str(), dir.get(), temporary.c_str()) != 0 ||
        renameat(dir.get(), temporary.c_str(), dir.get(), itemName.c_str()) != 0) {
      const int error = errno;
      unlinkat(dir.get(), temporary.c_str(), 0);
      throw QarvCopyObjectException::posix(QarvErrorLinkNotCreated, error, folderPath);
    }
  } else {
    QarvFd file(openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) throw QarvCopyObjectException::posix(QarvErrorFileNotCopied, errno, folderPath);
    std::uint64_t received = 0;
    int writeError = 0;
    const CurlSession::Sink sink = [&](const char* data, std::size_t length) {
      if (action && action->isStopRequested()) return false;
      for (std::size_t done = 0; done < length;) {
        const ssize_t count = write(file.get(), data + done, length - done);
        if (count < 0) {
          writeError = errno;
          return false;
        }
        done += static_cast<std::size_t>(count);
      }
      received += length;
      if (action) {
        action->increaseSizeCopiedBy(length);
        action->pauseIfNeeded();
      }
      return true;
    };
    const CurlSession::Rewind rewind = [&] {
      received = 0;
      return ftruncate(file.get(), 0) == 0 && lseek(file.get(), 0, SEEK_SET) == 0;
    };
    CurlSession session = connection_->session();
    const Result result = session.download(path_, sink, rewind);
    checkHostKey(result);
    const bool complete = result.ok() && (!entry_ || received == entry_->size);
    if (!complete || fsync(file.get()) != 0 ||
        renameat(dir.get(), temporary.c_str(), dir.get(), itemName.c_str()) != 0) {
      unlinkat(dir.get(), temporary.c_str(), 0);
      if (writeError) throw QarvCopyObjectException::posix(QarvErrorFileNotCopied, writeError, folderPath);
      QarvCopyObjectException error = serverError(QarvErrorFileNotCopied, result, "cannot download " + path_);
      if (result.ok())
        error.addItemToDict("reason", "received " + std::to_string(received) + " bytes of " + path_ + "'s " +
                                          std::to_string(entry_ ? entry_->size : 0));
      throw error;
    }
  }
  QarvFSObjectRef made = folder->copyVirtualSubItemWithName(itemName);
  made->refreshInfo();
  copyAttributesTo(made.get(), action);
  made->refreshInfo();
  if (created) *created = made;
}

void QarvFSSFTPObjectInfo::remove(QarvCopyProgress*) {
  QarvRemoteCommandText::requireSendable(path_, QarvErrorItemNotDeleted);
  const Result result = send({std::string(isDirectory() ? "rmdir " : "rm ") + quoted(path_)});
  if (!result.ok()) {
    // Already gone counts as removed.
    refreshInfo();
    if (exists()) throw serverError(QarvErrorItemNotDeleted, result, "cannot remove " + path_);
  }
  flags &= ~QarvFSObjectExists;
  // The companion goes with its item; one already gone is no failure.
  auto* parentFolder = dynamic_cast<QarvFSSFTPObjectInfo*>(getParent());
  if (hasCompanion_ && !isDirectory() && parentFolder) {
    const std::string companion = parentFolder->childPath(QarvAppleDouble::kPrefix + getName());
    if (QarvRemoteCommandText::isSendable(companion)) send({"rm " + quoted(companion)});
    hasCompanion_ = false;
  }
}

void QarvFSSFTPObjectInfo::hardLinkFrom(QarvFSObjectInfo* existing, const std::string& itemName,
                                        QarvCopyProgress* action) {
  addFileFrom(existing, itemName, nullptr, action);
  throw QarvCopyObjectException(QarvErrorRemoteHardLinkUnsupported, QarvNSPOSIXErrorDomain, ENOTSUP, std::nullopt,
                                existing->copyURLEvenIfNotValid());
}

void QarvFSSFTPObjectInfo::createSubFolder(const std::string& itemName, QarvFSObjectRef* folder, QarvCopyProgress*) {
  const std::string target = childPath(itemName);
  QarvRemoteCommandText::requireSendable(target, QarvErrorFolderNotCreated);
  QarvRemoteListingEntry entry;
  entry.name = itemName;
  entry.type = QarvRemoteItemFolder;
  auto* child = new QarvFSSFTPObjectInfo(connection_, target, itemName, this, entry);
  QarvFSObjectRef made = QarvFSObjectRef::adopt(child);
  const Result result = send({"mkdir " + quoted(target)});
  if (!result.ok()) {
    // A folder already there is what was asked for.
    std::vector<QarvRemoteListingEntry> entries;
    std::string failure;
    if (!child->list(entries, failure).ok() || !failure.empty())
      throw serverError(QarvErrorFolderNotCreated, result, "cannot create the folder " + target);
  }
  if (folder) *folder = made;
}

void QarvFSSFTPObjectInfo::optimizeCopySettings(bool isDestination) {
  if (isDestination) {
    // Companions on the server stand for their items' metadata, not for items of their own.
    if (QarvUtilFilterController* filters = QarvUtilFilterController::sharedInstance())
      filters->getSystemFilter()->addFakeRessourceForksException();
  }
  if (exists() && !isDirectory()) return;
  std::vector<QarvRemoteListingEntry> entries;
  std::string failure;
  const Result result = list(entries, failure);
  if (!result.ok())
    throw serverError(QarvErrorLocationNotReachable, result, "cannot reach " + connection_->location().toString());
}

QarvFSObjectRef QarvFSSFTPObjectInfo::copyVirtualSubItemWithName(const std::string& itemName) {
  return QarvFSObjectRef::adopt(new QarvFSSFTPObjectInfo(connection_, childPath(itemName), itemName, this, std::nullopt));
}

bool QarvFSSFTPObjectInfo::isEqualTo(QarvFSObjectInfo* other) {
  auto* remote = dynamic_cast<QarvFSSFTPObjectInfo*>(other);
  return remote && remote->connection_->location() == connection_->location() && remote->path_ == path_;
}

bool QarvFSSFTPObjectInfo::isValidForDestinationWithSource(QarvFSObjectInfo* source) {
  return source && source->getTypeID() == QarvFSTypeLocal;
}

bool QarvFSSFTPObjectInfo::isValidForSourceWithDestination(QarvFSObjectInfo* destination,
                                                           QarvFollowUpActions& followUps) {
  return followUps.acceptServerRestoreInto(destination);
}

void QarvFSSFTPObjectInfo::refreshInfo() {
  auto* parentFolder = dynamic_cast<QarvFSSFTPObjectInfo*>(getParent());
  if (!parentFolder) return;
  std::vector<QarvRemoteListingEntry> entries;
  std::string failure;
  if (!parentFolder->list(entries, failure).ok() || !failure.empty()) return;
  hasCompanion_ = std::any_of(entries.begin(), entries.end(), [&](const QarvRemoteListingEntry& entry) {
    return entry.name == QarvAppleDouble::kPrefix + getName();
  });
  for (QarvRemoteListingEntry& entry : entries)
    if (entry.name == getName()) {
      entry_ = std::move(entry);
      flags |= QarvFSObjectExists;
      return;
    }
  flags &= ~QarvFSObjectExists;
}

std::optional<Url> QarvFSSFTPObjectInfo::copyURL() {
  if (!exists()) return std::nullopt;
  const Url& server = connection_->location();
  try {
    return Url::remote(Url::Scheme::Sftp, server.host(), server.port(), path_, connection_->user());
  } catch (const UrlError&) {
    return std::nullopt;
  }
}
