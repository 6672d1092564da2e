/*
 * Represents one item on an FTP server inside the generic object tree. Each object holds its
 * server path, the listing entry that described it, and the connection it shares with its folder
 * and siblings. Folders are read with MLSD, LIST or STAT, and the entries become child objects.
 * The connection keeps recent listings, the learned clock offset, the mode for new files and flags
 * for commands the server lacks, and the objects update these as they change the server. Uploads
 * go to a fresh temporary name, are checked with SIZE and are renamed into place, and downloads
 * land in a temporary local file renamed the same way; local metadata travels as a separate
 * prefixed companion file.
 */
#include "QarvFSFTPObjectInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "CurlSession.h"
#include "QarvAppleDouble.h"
#include "QarvErrorConstants.h"
#include "QarvFd.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvRemoteCommandText.h"
#include "QarvStorageSettings.h"
#include "QarvTemporaryName.h"
#include "QarvUtilFilterController.h"

namespace {

using Precision = QarvRemoteListingTime::Precision;

// Refuses a name that usableName rejects, as a POSIX EINVAL error that quotes the name.
QarvCopyObjectException refusedName(QarvErrorNumber number, const std::string& itemName, const std::string& url) {
  return QarvCopyObjectException(number, QarvNSPOSIXErrorDomain, EINVAL,
                                 PlistDict{{"reason", "the name \"" + itemName + "\" cannot be used on the server"}}, url);
}

// "YYYYMMDDHHMMSS" in UTC, as MFMT and MFCT take it.
std::string utcStamp(PlistDate date) {
  // Truncated to whole seconds: any fraction of the date is lost before gmtime_r splits it in UTC.
  const time_t seconds = static_cast<time_t>(date.toUnix());
  tm fields{};
  gmtime_r(&seconds, &fields);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

// No date gives {0, 0}. The cast truncates toward zero, so a date before 1970 such as -1.5 s gives
// tv_sec -1 and a negative fraction, which is clamped to 0: {-1, 0}.
timespec timespecOf(std::optional<PlistDate> date) {
  timespec out{};
  if (!date) return out;
  const double unix = date->toUnix();
  out.tv_sec = static_cast<time_t>(unix);
  out.tv_nsec = static_cast<long>((unix - static_cast<double>(out.tv_sec)) * 1e9);
  if (out.tv_nsec < 0) out.tv_nsec = 0;
  return out;
}

// A date set by MFMT is recorded with second precision, truncated toward zero; no date gives the
// default time.
QarvRemoteListingTime exactTime(std::optional<PlistDate> date) {
  if (!date) return {};
  return {Precision::Second, static_cast<std::int64_t>(date->toUnix())};
}

// Loops over short writes and retries on EINTR. On false, errno still holds the error from write,
// which the download sink records.
bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The lines a STAT answer holds between its "21x-" line and its closing "21x " line; none when
// the answer has another form.
std::optional<std::string> statBody(const CurlSession::Result& r) {
  // For a reply of three lines, "211-x", "-rw a" and "211 y", the body is "-rw a" with its
  // newline. The opening must start a line, the closing is the last line with the same code, and
  // only codes 211 to 213 are taken. An opening directly followed by the closing gives an empty
  // body.
  const int code = r.lastLineCode();
  const std::string mark = std::to_string(code);
  const std::size_t opening = r.reply.find(mark + "-");
  const std::size_t closing = r.reply.rfind("\n" + mark + " ");
  const bool lineStart = opening == 0 || (opening != std::string::npos && r.reply[opening - 1] == '\n');
  if (!r.ok() || code < 211 || code > 213 || !lineStart || closing == std::string::npos || closing < opening)
    return std::nullopt;
  const std::size_t body = r.reply.find('\n', opening) + 1;
  return body <= closing ? r.reply.substr(body, closing + 1 - body) : std::string();
}

// The size in a "213 <size>" reply's last line; -1 when it has none.
long long sizeFromReply(const CurlSession::Result& reply) {
  // Only the last line counts, after trailing CR and LF are stripped: "213 1048576" gives 1048576,
  // while a space or any other non-digit after "213 " gives -1. Stopping once the value passes
  // 2^60 keeps size * 10 + 9 below 2^63.
  if (reply.lastLineCode() != 213) return -1;
  std::string text = reply.reply;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  if (last.size() < 5 || last[3] != ' ') return -1;
  long long size = 0;
  for (std::size_t i = 4; i < last.size(); ++i) {
    if (last[i] < '0' || last[i] > '9' || size > (1LL << 60)) return -1;
    size = size * 10 + (last[i] - '0');
  }
  return size;
}

}  // namespace

QarvCopyObjectException QarvFSFTPObjectInfo::ftpError(QarvErrorNumber number, const CurlSession::Result& result,
                                                      const std::string& url, const std::string& reason) {
  // The server's reply is always kept. An explicit reason takes precedence over the library's
  // error text, and the error code is the library result code.
  PlistDict info{{"FTP Result", result.reply}};
  if (!reason.empty())
    info["reason"] = reason;
  else if (!result.error.empty())
    info["reason"] = result.error;
  return QarvCopyObjectException(number, QarvFTPEngineErrorDomain, static_cast<int>(result.code), std::move(info), url);
}

bool QarvFSFTPObjectInfo::usableName(const std::string& itemName) {
  // Rejects names that would change the path childPath builds: empty, ".", "..", any with a slash,
  // and any with a NUL byte.
  return !itemName.empty() && itemName != "." && itemName != ".." && itemName.find('/') == std::string::npos &&
         itemName.find('\0') == std::string::npos;
}

std::optional<std::string> QarvFSFTPObjectInfo::readLink(const std::string& path) {
  std::string text(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  // A text that fills the whole 4096-byte buffer may be cut, so it is refused like a failed read.
  if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// --- construction -------------------------------------------------------------------------

QarvFSFTPObjectInfo::QarvFSFTPObjectInfo(std::shared_ptr<QarvFTPConnection> connection, std::string path)
    : QarvFSObjectInfo(path.substr(path.rfind('/') + 1), nullptr, 0),
      path_(std::move(path)),
      connection_(std::move(connection)) {}

// A child described by a listing entry counts as existing and shares its folder's connection.
QarvFSFTPObjectInfo::QarvFSFTPObjectInfo(QarvFSFTPObjectInfo* folder, QarvRemoteListingEntry entry)
    : QarvFSObjectInfo(entry.name, folder, QarvFSObjectExists),
      path_(folder->childPath(entry.name)),
      entry_(std::move(entry)),
      connection_(folder->connection_) {}

// A named child not yet seen in a listing: it has no entry and is not marked as existing. Until
// refreshInfo finds an entry, it reports itself as a folder of size 0.
QarvFSFTPObjectInfo::QarvFSFTPObjectInfo(QarvFSFTPObjectInfo* folder, const std::string& itemName)
    : QarvFSObjectInfo(itemName, folder, 0), path_(folder->childPath(itemName)), connection_(folder->connection_) {}

// Existence follows whether an entry is given.
QarvFSFTPObjectInfo::QarvFSFTPObjectInfo(std::string itemName, QarvFSObjectInfo* folder, std::string path,
                                         std::optional<QarvRemoteListingEntry> entry)
    : QarvFSObjectInfo(std::move(itemName), folder, entry ? std::uint32_t{QarvFSObjectExists} : 0u),
      path_(std::move(path)),
      entry_(std::move(entry)) {}

CurlSession QarvFSFTPObjectInfo::openSession() const { return CurlSession(connection_->server()); }

QarvFSFTPObjectInfo::Ref QarvFSFTPObjectInfo::subitemWithProperties(QarvRemoteListingEntry entry) {
  return Ref::adopt(new QarvFSFTPObjectInfo(this, std::move(entry)));
}

QarvFSFTPObjectInfo::Ref QarvFSFTPObjectInfo::createRoot(std::shared_ptr<QarvFTPConnection> connection,
                                                         const std::string& path) {
  // An empty path means the server root. Listing it first makes an unreachable or unreadable root
  // throw here instead of being returned; the entries themselves are dropped.
  Ref root = Ref::adopt(new QarvFSFTPObjectInfo(std::move(connection), path.empty() ? "/" : path));
  CurlSession session(root->connection_->server());
  root->list(session);
  root->flags |= QarvFSObjectExists;
  return root;
}

QarvFSFTPObjectInfo* QarvFSFTPObjectInfo::ftpParent() const {
  // Null when there is no parent or the parent is not an FTP object, as for the root.
  return dynamic_cast<QarvFSFTPObjectInfo*>(getParent());
}

std::string QarvFSFTPObjectInfo::childPath(const std::string& itemName) const {
  // The root "/" gives "/a" for "a", while "/x" gives "/x/a", so no slash is doubled.
  return (path_ == "/" ? "" : path_) + "/" + itemName;
}

std::string QarvFSFTPObjectInfo::urlString() const {
  const Url& at = connection_->server().location;
  return Url::remote(at.scheme(), at.host(), at.port(), path_, connection_->server().user).toString();
}

// --- attributes ---------------------------------------------------------------------------

bool QarvFSFTPObjectInfo::isDirectory() const { return !entry_ || entry_->type == QarvRemoteItemFolder; }

bool QarvFSFTPObjectInfo::isSymbolicLink() const { return entry_ && entry_->type == QarvRemoteItemLink; }

// Folders, and objects with no entry (which count as folders), report 0.
std::uint64_t QarvFSFTPObjectInfo::size() { return isDirectory() ? 0 : entry_->size; }

std::optional<PlistDate> QarvFSFTPObjectInfo::copyModificationDate() {
  if (!entry_) return std::nullopt;
  const QarvRemoteListingTime& time = entry_->modified;
  // Second-precision times are taken as UTC, while coarser ones are server wall-clock readings.
  // With an offset of 3600, a reading of 7200 becomes 3600; while no offset is known, 0 is used.
  switch (time.precision) {
    case Precision::None: return std::nullopt;
    case Precision::Second: return PlistDate::fromUnix(static_cast<double>(time.seconds));
    default:
      // Server wall-clock readings become UTC once the server's offset is known.
      return PlistDate::fromUnix(static_cast<double>(time.seconds - connection_->dates().offset().value_or(0)));
  }
}

std::optional<PlistDate> QarvFSFTPObjectInfo::copyCreationDate() {
  // creationDate_ is set only by a successful MFCT; otherwise the modification date is returned.
  return creationDate_ ? creationDate_ : copyModificationDate();
}

std::optional<Url> QarvFSFTPObjectInfo::copyURL() {
  const Url& at = connection_->server().location;
  return Url::remote(at.scheme(), at.host(), at.port(), path_, connection_->server().user);
}

bool QarvFSFTPObjectInfo::isEqualTo(QarvFSObjectInfo* other) {
  auto* ftp = dynamic_cast<QarvFSFTPObjectInfo*>(other);
  // Equal only for FTP objects of the same type ID whose full URLs, user included, match.
  return ftp && ftp->getTypeID() == getTypeID() && ftp->copyURL() == copyURL();
}

bool QarvFSFTPObjectInfo::isValidForDestinationWithSource(QarvFSObjectInfo* source) {
  // Uploads are accepted from local items only.
  return source && source->getTypeID() == QarvFSTypeLocal;
}

bool QarvFSFTPObjectInfo::isValidForSourceWithDestination(QarvFSObjectInfo* destination,
                                                          QarvFollowUpActions& followUps) {
  return followUps.acceptServerRestoreInto(destination);
}

QarvFSObjectRef QarvFSFTPObjectInfo::copyVirtualSubItemWithName(const std::string& itemName) {
  // An unusable name gives an empty reference rather than an exception.
  if (!usableName(itemName)) return {};
  return QarvFSObjectRef::adopt(new QarvFSFTPObjectInfo(this, itemName));
}

// --- listing ------------------------------------------------------------------------------

std::vector<QarvRemoteListingEntry> QarvFSFTPObjectInfo::listAs(CurlSession& session,
                                                                QarvRemoteListingParser::Format format) {
  const bool mlsd = format == QarvRemoteListingParser::Format::Mlsd;
  QarvRemoteListingParser parser(format, static_cast<std::int64_t>(::time(nullptr)));
  std::vector<QarvRemoteListingEntry> entries;
  std::optional<std::string> failure;
  std::string pending;
  // Collects the parser's entries, keeps only its first failure, and drops the consumed bytes, so
  // pending holds just the start of a line still arriving.
  auto take = [&](QarvRemoteListingParser::Result result) {
    for (auto& entry : result.entries) entries.push_back(std::move(entry));
    if (result.failure && !failure) failure = result.failure;
    pending.erase(0, result.consumed);
  };
  // Chunks are parsed as they arrive; only an incomplete last line waits for the next one.
  CurlSession::Result result = session.list(
      path_,
      [&](const char* data, std::size_t length) {
        pending.append(data, length);
        take(parser.consume(pending, false));
        // Returning false ends the transfer as soon as the parser has failed.
        return !failure;
      },
      mlsd ? "MLSD" : nullptr);
  // The final consume reads a last line that has no newline; it runs only when the whole transfer
  // succeeded.
  if (result.ok() && !failure) take(parser.consume(pending, true));
  if (!result.ok() || failure)
    throw ftpError(QarvErrorListingFailed, result, urlString(), failure.value_or(std::string()));
  return entries;
}

std::vector<QarvRemoteListingEntry> QarvFSFTPObjectInfo::list(CurlSession& session) {
  using Format = QarvRemoteListingParser::Format;
  // Only this LIST branch tries to learn the clock offset; the MLSD branch never calls
  // learnClockOffset.
  if (!connection_->listsWithMlsd(session)) {
    std::vector<QarvRemoteListingEntry> entries = listAs(session, Format::List);
    learnClockOffset(session, entries);
    return entries;
  }
  // MLSD gives exact UTC times but shows a symbolic link as what it points to, and many servers
  // leave the mode out of it; the long listing tells which names are links, their texts, and the
  // modes.
  std::vector<QarvRemoteListingEntry> entries = listAs(session, Format::Mlsd);
  std::vector<QarvRemoteListingEntry> longForm = longListing(session);
  // Merges by name. A non-link only lends its mode, and only to an MLSD entry of the same type
  // that lacks one. A link overwrites the MLSD entry's type, target and size while keeping its
  // date, or is added whole when MLSD left it out.
  for (const auto& item : longForm) {
    auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == item.name; });
    if (item.type != QarvRemoteItemLink) {
      if (same != entries.end() && !same->mode && same->type == item.type) same->mode = item.mode;
      continue;
    }
    if (same == entries.end()) {
      entries.push_back(item);
    } else {
      same->type = QarvRemoteItemLink;
      same->linkTarget = item.linkTarget;
      same->size = item.size;
    }
  }
  return entries;
}

std::vector<QarvRemoteListingEntry> QarvFSFTPObjectInfo::longListing(CurlSession& session) {
  using Format = QarvRemoteListingParser::Format;
  // The flag lives on the connection, so after one unusable STAT every later long listing there
  // uses LIST with a data connection.
  if (connection_->lacksStatListing) return listAs(session, Format::List);
  // STAT with a folder answers its long listing on the control connection: no data connection is
  // opened for it. A server that answers otherwise, or with lines the parser cannot read, is
  // listed by LIST from then on.
  const std::string folder = connection_->commandPath(session, path_);
  CurlSession::Result r = connection_->command("STAT " + folder, QarvErrorListingFailed, urlString(), &session);
  if (std::optional<std::string> lines = statBody(r)) {
    QarvRemoteListingParser parser(Format::List, static_cast<std::int64_t>(::time(nullptr)));
    QarvRemoteListingParser::Result parsed = parser.consume(*lines, true);
    // A body the parser cannot read falls through to LIST and the flag, just like a reply of
    // another form.
    if (!parsed.failure) return std::move(parsed.entries);
  }
  connection_->lacksStatListing = true;
  return listAs(session, Format::List);
}

long long QarvFSFTPObjectInfo::exactModification(CurlSession& session, const std::string& path) {
  // MDTM alone: "213 YYYYMMDDHHMMSS" (a fraction may follow), in UTC.
  CurlSession::Result r;
  // A command that throws counts as no exact time, like any malformed reply.
  try {
    r = connection_->command("MDTM " + connection_->commandPath(session, path), QarvErrorListingFailed, urlString(),
                             &session);
  } catch (const QarvCopyObjectException&) {
    return -1;
  }
  const std::size_t at = r.reply.rfind("213 ");
  // "213 " plus 14 digits needs at + 18 characters; the last "213 " in the reply is the one used.
  if (!r.ok() || r.lastLineCode() != 213 || at == std::string::npos || r.reply.size() < at + 18) return -1;
  tm fields{};
  int parts[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t digit = at + 4;
  // Digits are read in widths 4, 2, 2, 2, 2, 2 for year, month, day, hour, minute and second. Any
  // non-digit gives -1, and a fraction after them is ignored.
  for (int i = 0; i < 6; ++i)
    for (int w = 0; w < widths[i]; ++w, ++digit) {
      const char c = r.reply[digit];
      if (c < '0' || c > '9') return -1;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  fields.tm_year = parts[0] - 1900;
  fields.tm_mon = parts[1] - 1;
  fields.tm_mday = parts[2];
  fields.tm_hour = parts[3];
  fields.tm_min = parts[4];
  fields.tm_sec = parts[5];
  const time_t seconds = timegm(&fields);
  // timegm reads the fields as UTC. A time before 1970 comes out negative and is reported as -1,
  // the same as a failure.
  return seconds < 0 ? -1 : static_cast<long long>(seconds);
}

void QarvFSFTPObjectInfo::learnClockOffset(CurlSession& session, const std::vector<QarvRemoteListingEntry>& entries) {
  QarvRemoteDateComparison& dates = connection_->dates();
  // Each call costs at most one MDTM, and none while wantsOffset is false.
  if (!dates.wantsOffset()) return;
  auto sample = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
    return e.type == QarvRemoteItemFile && e.modified.precision == Precision::Minute;
  });
  if (sample == entries.end()) return;  // another folder may have one
  const long long exact = exactModification(session, childPath(sample->name));
  // The sample's minute reading and its exact UTC time go to learnOffset; a failed MDTM or a
  // rejected pair is reported through learningFailed.
  if (exact < 0 || !dates.learnOffset(sample->modified, exact)) dates.learningFailed();
}

void QarvFSFTPObjectInfo::getDirectoryContent(std::vector<QarvFSObjectRef>& list, bool, bool* gotItems) {
  std::vector<QarvRemoteListingEntry> entries;
  {
    CurlSession session = openSession();
    // The session is closed when this block ends, before any child object is built.
    entries = this->list(session);
  }
  std::set<std::string> names;
  for (const auto& entry : entries) names.insert(entry.name);
  const std::size_t first = list.size();
  for (auto& entry : entries) {
    // An entry has a companion when the same listing also holds its name with the companion
    // prefix; the companion's own entry still becomes a child.
    const bool companion = names.count(QarvAppleDouble::kPrefix + entry.name) > 0;
    Ref child = subitemWithProperties(std::move(entry));
    child->hasCompanion_ = companion;
    list.push_back(child);
  }
  // Only the newly appended range is sorted, so items already in list keep their places; gotItems
  // tells whether anything was appended.
  std::sort(list.begin() + static_cast<std::ptrdiff_t>(first), list.end(),
            [](const QarvFSObjectRef& a, const QarvFSObjectRef& b) { return CompareQarvFSObjectInfo(a.get(), b.get()); });
  if (gotItems) *gotItems = list.size() > first;
}

void QarvFSFTPObjectInfo::refreshInfo() {
  QarvFSFTPObjectInfo* folder = ftpParent();
  if (!folder) return;
  // The folder's listing remembered on the connection is used when there is one. Otherwise the
  // folder is listed once and remembered, so refreshing many siblings costs one listing.
  std::optional<std::vector<QarvRemoteListingEntry>> entries = folder->keptListing();
  if (!entries) {
    try {
      CurlSession session = openSession();
      entries = folder->list(session);
    } catch (const QarvCopyObjectException&) {
      return;  // the object stays as it was
    }
    folder->keepListing(*entries);
  }
  std::set<std::string> names;
  for (const auto& entry : *entries) names.insert(entry.name);
  for (auto& entry : *entries)
    if (entry.name == getName()) {
      // The first entry with this name replaces the old one, and the companion flag is set again
      // from the same listing.
      entry_ = std::move(entry);
      hasCompanion_ = names.count(QarvAppleDouble::kPrefix + getName()) > 0;
      flags |= QarvFSObjectExists;
      return;
    }
  // The folder was read and the item is not in it.
  flags &= ~QarvFSObjectExists;
}

void QarvFSFTPObjectInfo::noteListed() {
  // Records this item's entry with the connection under the folder's path; nothing happens for the
  // root or for an item with no entry.
  if (QarvFSFTPObjectInfo* folder = ftpParent(); folder && entry_) folder->noteInListing(*entry_);
}

// Listings are kept by the connection and keyed by this folder's path; this call and the three
// below only pass the request on.
std::optional<std::vector<QarvRemoteListingEntry>> QarvFSFTPObjectInfo::keptListing() {
  return connection_->recentListing(path_);
}

void QarvFSFTPObjectInfo::keepListing(const std::vector<QarvRemoteListingEntry>& entries) {
  connection_->rememberListing(path_, entries);
}

void QarvFSFTPObjectInfo::noteInListing(const QarvRemoteListingEntry& entry) { connection_->noteListed(path_, entry); }

void QarvFSFTPObjectInfo::forgetListings() { connection_->forgetListing(); }

// The mode the connection has learned for new files in this folder, if any.
std::optional<std::uint32_t> QarvFSFTPObjectInfo::newFileMode() const { return connection_->newFileMode(path_); }

// --- comparison ---------------------------------------------------------------------------

QarvCompareResult QarvFSFTPObjectInfo::compareWith(QarvFSObjectInfo* other) {
  // A folder against a file, or a link against a non-link, cannot be compared by date.
  if (isDirectory() != other->isDirectory() || isSymbolicLink() != other->isSymbolicLink())
    return QarvCompareIncompatible;
  QarvRemoteDateComparison::RemoteSide remote;
  // With no entry, the remote time stays the default one.
  if (entry_) remote.modified = entry_->modified;
  remote.size = size();
  remote.isDirectory = isDirectory();
  QarvRemoteDateComparison::LocalSide local;
  local.modified = timespecOf(other->copyModificationDate());
  local.size = other->size();
  local.isDirectory = other->isDirectory();
  if (isSymbolicLink()) {
    // A link is the same when its text is; the server gives it the date it was made.
    auto* localItem = dynamic_cast<QarvLocalFSObjectInfo*>(other);
    // Only a local object gives a path to read. Any other item, or a link that cannot be read,
    // counts as differing.
    auto path = localItem ? localItem->getFileSystemRepresentation() : std::nullopt;
    auto text = path ? readLink(*path) : std::nullopt;
    if (text && *text == entry_->linkTarget) return QarvCompareEqual;
    return QarvCompareRightNewer;
  }
  QarvCompareResult result = connection_->dates().compare(remote, local);
  // optimizeCopySettings sets datesFromCopying when the destination server offers no MFMT, so
  // copied files cannot be given their source's date. For files of equal size, this one outcome is
  // then taken as equal.
  if (result == QarvCompareLeftNewer && connection_->datesFromCopying && !isDirectory() && remote.size == local.size)
    return QarvCompareEqual;
  // One MDTM is sent per day-precision file. The entry keeps the exact time, so later comparisons
  // of this object skip the query; without an answer, the day-based result stands.
  if (result == QarvCompareEqual && entry_ && !isDirectory() && entry_->modified.precision == Precision::Day) {
    // Items listed with a day only hide edits made the same day: the exact time tells.
    long long exact = -1;
    {
      CurlSession session(connection_->server());
      exact = exactModification(session, path_);
    }
    if (exact >= 0) {
      entry_->modified = {Precision::Second, exact};
      remote.modified = entry_->modified;
      result = connection_->dates().compare(remote, local);
    }
  }
  return result;
}

// --- upload -------------------------------------------------------------------------------

void QarvFSFTPObjectInfo::renameOver(CurlSession& session, const std::string& temporaryPath,
                                     const std::string& finalPath, QarvErrorNumber errorNumber) {
  const std::string from = connection_->commandPath(session, temporaryPath);
  const std::string to = connection_->commandPath(session, finalPath);
  // Each path must be sendable before RNFR goes out.
  QarvRemoteCommandText::requireSendable(to, errorNumber, urlString());
  QarvRemoteCommandText::requireSendable(from, errorNumber, urlString());
  // One exchange: servers take RNTO only right after its RNFR.
  CurlSession::Result renamed = session.commands({"RNFR " + from, "RNTO " + to});
  if (renamed.ok()) return;
  // A failed rename deletes the temporary file so it is not left beside the target; the rename's
  // reply is the one reported.
  connection_->command("DELE " + from, errorNumber, urlString(), &session);
  throw ftpError(errorNumber, renamed, urlString());
}

void QarvFSFTPObjectInfo::uploadAs(const std::string& itemName, std::uint64_t size, const Upload& upload,
                                   QarvErrorNumber number, QarvFSObjectInfo* source) {
  // The temporary name lies in the same folder as the target, so the final rename stays within the
  // folder.
  const std::string target = childPath(itemName);
  const std::string targetURL = urlString() + "/" + Url::percentEncode(itemName, false);
  CurlSession session(connection_->server());
  const std::string temporary = childPath(QarvTemporaryName::fresh());
  // Both names are checked before anything is sent.
  QarvRemoteCommandText::requireSendable(connection_->commandPath(session, target), number, targetURL);
  const std::string temporaryCommandPath = connection_->commandPath(session, temporary);

  if (upload.action) upload.action->setSkipEnabled(true);
  // Skipping is offered only while bytes are moving. read and rewind are the caller's callbacks,
  // and sent counts what read returned.
  CurlSession::Result result = session.upload(temporary, upload.read, size, upload.rewind);
  if (upload.action) upload.action->setSkipEnabled(false);
  auto dropTemporary = [&] { connection_->command("DELE " + temporaryCommandPath, number, targetURL, &session); };
  if (!result.ok()) {
    dropTemporary();
    // stopped is set by the read callback when a stop was requested, so that case becomes a stop
    // rather than a transfer error.
    if (*upload.stopped) throw QarvFSObjectStopped(number, source);
    throw ftpError(number, result, targetURL);
  }
  // The server's count is what was really stored. Asked as a command of its own, SIZE is the
  // only command sent (the library's own size query adds a REST).
  CurlSession::Result asked = connection_->command("SIZE " + temporaryCommandPath, number, targetURL, &session);
  const long long stored = asked.ok() ? sizeFromReply(asked) : -1;
  // With 1000 bytes read and 998 stored, the reason reads "the server holds 998 bytes of the 1000
  // sent"; an unreadable reply shows -1.
  if (stored < 0 || static_cast<std::uint64_t>(stored) != *upload.sent) {
    dropTemporary();
    throw ftpError(number, asked, targetURL,
                   "the server holds " + std::to_string(stored) + " bytes of the " + std::to_string(*upload.sent) +
                       " sent");
  }
  // Tried on each upload into a folder until a mode is learned. The temporary file is asked before
  // the rename, as a freshly created file with the mode the server gives new files.
  if (!connection_->newFileMode(path_)) learnNewFileMode(session, temporaryCommandPath);
  renameOver(session, temporary, target, number);
}

void QarvFSFTPObjectInfo::learnNewFileMode(CurlSession& session, const std::string& fileCommandPath) {
  if (connection_->lacksStatListing) return;
  CurlSession::Result r = connection_->command("STAT " + fileCommandPath, QarvErrorFileNotCopied, urlString(), &session);
  std::optional<std::string> lines = statBody(r);
  if (!lines) return;
  QarvRemoteListingParser parser(QarvRemoteListingParser::Format::List, static_cast<std::int64_t>(::time(nullptr)));
  QarvRemoteListingParser::Result parsed = parser.consume(*lines, true);
  // Only a STAT answer listing exactly one plain file with a mode is used; anything else leaves
  // the mode unknown for a later upload to try.
  if (!parsed.failure && parsed.entries.size() == 1 && parsed.entries[0].type == QarvRemoteItemFile &&
      parsed.entries[0].mode)
    connection_->learnNewFileMode(path_, *parsed.entries[0].mode);
}

QarvRemoteListingEntry QarvFSFTPObjectInfo::uploadFile(QarvLocalFSObjectInfo* source, const std::string& itemName,
                                                       QarvCopyProgress* action) {
  auto sourcePath = source->getFileSystemRepresentation();
  if (!sourcePath) throw QarvFSObjectError(QarvErrorFileNotCopied, source);
  // O_NOFOLLOW makes the open fail on a link, and the fstat check refuses anything but a regular
  // file; links go through uploadLink instead.
  QarvFd file(open(sourcePath->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) throw QarvFSObjectPosixError(QarvErrorFileNotCopied, errno, source);
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw QarvFSObjectPosixError(QarvErrorFileNotCopied, errno ? errno : EINVAL, source);

  std::uint64_t sent = 0;
  bool stopped = false;
  Upload upload;
  upload.action = action;
  upload.sent = &sent;
  upload.stopped = &stopped;
  // Called for each chunk. Pauses and stops are honoured before reading, a stop returns -1 with
  // stopped set, and every byte read is counted both in sent and in the progress.
  upload.read = [&](char* buffer, std::size_t capacity) -> long long {
    if (action) {
      action->pauseIfNeeded();
      if (action->isStopRequested()) {
        stopped = true;
        return -1;
      }
    }
    ssize_t n;
    do n = ::read(file.get(), buffer, capacity);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    sent += static_cast<std::uint64_t>(n);
    if (action) action->increaseSizeCopiedBy(static_cast<std::uint64_t>(n));
    return n;
  };
  // A retried transfer starts over at byte 0 with sent reset, so SIZE is compared with a single
  // pass.
  upload.rewind = [&] {
    sent = 0;
    return lseek(file.get(), 0, SEEK_SET) == 0;
  };
  // st_size is only the announced size; the bytes actually read are what the SIZE check in
  // uploadAs compares against.
  uploadAs(itemName, static_cast<std::uint64_t>(st.st_size), upload, QarvErrorFileNotCopied, source);

  // The entry is made locally instead of listing again, from the size as sent, the mode learned
  // for new files, and the current time at second precision.
  QarvRemoteListingEntry entry;
  entry.name = itemName;
  entry.type = QarvRemoteItemFile;
  entry.size = sent;
  entry.mode = newFileMode();
  entry.modified = {Precision::Second, static_cast<std::int64_t>(::time(nullptr))};
  return entry;
}

QarvRemoteListingEntry QarvFSFTPObjectInfo::uploadLink(QarvLocalFSObjectInfo* source, const std::string& itemName) {
  const std::string targetURL = urlString() + "/" + Url::percentEncode(itemName, false);
  auto sourcePath = source->getFileSystemRepresentation();
  if (!sourcePath) throw QarvFSObjectError(QarvErrorLinkNotCreated, source);
  auto text = readLink(*sourcePath);
  if (!text) throw QarvFSObjectPosixError(QarvErrorLinkNotCreated, errno, source);
  QarvRemoteCommandText::requireSendable(*text, QarvErrorLinkNotCreated, targetURL);

  CurlSession session(connection_->server());
  const std::string temporaryName = QarvTemporaryName::fresh();
  const std::string folderCommandPath = connection_->commandPath(session, path_);
  QarvRemoteCommandText::requireSendable(folderCommandPath, QarvErrorLinkNotCreated, targetURL);
  QarvRemoteCommandText::requireSendable(connection_->commandPath(session, childPath(itemName)),
                                         QarvErrorLinkNotCreated, targetURL);
  // The command's two arguments are told apart by a space: a space in the text would be misread.
  if (text->find(' ') != std::string::npos)
    throw QarvCopyObjectException(QarvErrorLinkNotCreated, QarvNSPOSIXErrorDomain, EINVAL,
                                  PlistDict{{"reason", "a link text with a space cannot be sent to an FTP server"}},
                                  targetURL);
  // Servers read a relative link text from the session's folder: the link's own folder, as the
  // text means. The link text comes first, the new link second, as servers with the command read
  // it. The connection is closed afterwards, since the library does not know of the folder change.
  CurlSession::Result made = session.commands({"CWD " + folderCommandPath, "SITE SYMLINK " + *text + " " + temporaryName});
  session.closeConnection();
  if (!made.ok()) throw ftpError(QarvErrorLinkNotCreated, made, targetURL);
  // The link is made under a temporary name and renamed over the target, as files are.
  const std::string temporary = childPath(temporaryName);
  renameOver(session, temporary, childPath(itemName), QarvErrorLinkNotCreated);

  QarvRemoteListingEntry entry;
  entry.name = itemName;
  entry.type = QarvRemoteItemLink;
  // The size is the link text's length in bytes.
  entry.size = text->size();
  entry.linkTarget = *text;
  entry.modified = {Precision::Second, static_cast<std::int64_t>(::time(nullptr))};
  return entry;
}

bool QarvFSFTPObjectInfo::uploadCompanion(QarvLocalFSObjectInfo* source, const std::string& itemName,
                                          QarvCopyProgress* action) {
  auto path = source->getFileSystemRepresentation();
  // No path, or no metadata for readPath to carry, means no companion and false.
  if (!path) return false;
  std::optional<QarvAppleDouble> made;
  if (const int err = QarvAppleDouble::readPath(*path, made); err != 0)
    throw QarvFSObjectPosixError(QarvErrorFileNotUploaded, err, source);
  if (!made) return false;
  // Streamed from memory: the fork is an attribute, small by nature.
  QarvAppleDouble& companion = *made;
  std::uint64_t sent = 0;
  bool stopped = false;
  Upload upload;
  upload.action = action;
  upload.sent = &sent;
  upload.stopped = &stopped;
  // There are no pause or stop checks here, unlike the file's callback; sent is still counted for
  // the SIZE check.
  upload.read = [&](char* buffer, std::size_t capacity) -> long long {
    const std::size_t n = companion.read(buffer, capacity);
    sent += n;
    return static_cast<long long>(n);
  };
  upload.rewind = [&] {
    companion.rewind();
    sent = 0;
    return true;
  };
  // The companion goes up through the same temporary-name, SIZE and rename steps, under the
  // prefixed name.
  uploadAs(QarvAppleDouble::kPrefix + itemName, companion.size(), upload, QarvErrorFileNotUploaded, source);
  return true;
}

void QarvFSFTPObjectInfo::addFileFrom(QarvFSObjectInfo* source, const std::string& itemName, QarvFSObjectRef* created,
                                      QarvCopyProgress* action) {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(source);
  // Sources other than local objects take the generic path.
  if (!local) return QarvFSObjectInfo::addFileFrom(source, itemName, created, action);
  if (!usableName(itemName)) throw refusedName(QarvErrorFileNotCopied, itemName, urlString());
  const bool link = local->isSymbolicLink();
  std::optional<QarvRemoteListingEntry> entry;
  try {
    // A link is made with SITE SYMLINK; anything else is uploaded as a regular file.
    entry = link ? uploadLink(local, itemName) : uploadFile(local, itemName, action);
  } catch (const QarvCopyObjectException&) {
    forgetListings();  // a failed rename may or may not have replaced the item
    throw;
  }
  // From here on the item exists on the server. Attribute and companion failures are kept, and the
  // first is thrown only after created is set, so the caller gets the child along with the error.
  Ref child = subitemWithProperties(std::move(*entry));
  std::optional<QarvCopyObjectException> pending;
  if (!link) {
    try {
      child->copyAttributesFrom(local, action);
    } catch (const QarvCopyObjectException& e) {
      pending = e;
    }
    try {
      child->hasCompanion_ = uploadCompanion(local, itemName, action);
      if (child->hasCompanion_) {
        QarvRemoteListingEntry companion;
        companion.name = QarvAppleDouble::kPrefix + itemName;
        companion.modified = {Precision::Second, static_cast<std::int64_t>(::time(nullptr))};
        // The companion is recorded in this folder's listing on the connection, as the item itself
        // is by noteListed.
        noteInListing(companion);
      }
    } catch (const QarvCopyObjectException& e) {
      forgetListings();
      if (!pending) pending = e;
    }
  }
  // Runs after the attributes, so the recorded entry carries the mode and date just set.
  child->noteListed();
  if (created) *created = child;
  if (pending) throw *pending;
}

void QarvFSFTPObjectInfo::replaceFrom(QarvFSObjectInfo* source, QarvCopyProgress* action) {
  QarvFSFTPObjectInfo* folder = ftpParent();
  if (!folder) throw QarvFSObjectError(QarvErrorFileNotCopied, this);
  QarvFSObjectRef made;
  // Re-uploads under this object's own name through the parent, whose rename replaces the old
  // item; the fresh entry is then taken over.
  folder->addFileFrom(source, getName(), &made, action);
  if (auto* fresh = dynamic_cast<QarvFSFTPObjectInfo*>(made.get())) {
    entry_ = fresh->entry_;
    flags |= QarvFSObjectExists;
  }
}

void QarvFSFTPObjectInfo::hardLinkFrom(QarvFSObjectInfo* existing, const std::string& itemName,
                                       QarvCopyProgress* action) {
  // The item is uploaded as an independent copy and the unsupported error is thrown anyway, so the
  // caller sees both the copy and the error.
  addFileFrom(existing, itemName, nullptr, action);
  throw QarvFSObjectPosixError(QarvErrorRemoteHardLinkUnsupported, ENOTSUP, existing);
}

// --- attributes onto the server -----------------------------------------------------------

void QarvFSFTPObjectInfo::setDates(std::optional<PlistDate> modified, std::optional<PlistDate> created) {
  if (isSymbolicLink()) return;  // a date command would reach the link's target
  CurlSession session(connection_->server());
  const std::string path = connection_->commandPath(session, path_);
  std::optional<QarvCopyObjectException> pending;
  // Folders' dates change with their content on most servers, and some refuse them: only
  // files' date failures are reported.
  const bool report = !isDirectory();
  // Replies 500 and 502 mean the command is unrecognised or not implemented. This is remembered on
  // the connection so the command is not sent again.
  auto lacks = [](const CurlSession::Result& r) { return r.lastLineCode() == 500 || r.lastLineCode() == 502; };
  if (modified && !connection_->lacksMfmt) {
    CurlSession::Result r =
        connection_->command("MFMT " + utcStamp(*modified) + " " + path, QarvErrorAttributesNotCopied, urlString(),
                             &session);
    if (r.ok()) {
      if (!entry_) entry_.emplace();
      // The entry records the exact time sent, so later comparisons of this object use it at
      // second precision.
      entry_->modified = exactTime(modified);
    } else if (lacks(r)) {
      connection_->lacksMfmt = true;
    } else if (report) {
      pending = ftpError(QarvErrorAttributesNotCopied, r, urlString());
    }
  }
  // MFCT is tried only while MFMT is still taken, so not once MFMT has been found missing, even
  // earlier in this same call.
  if (created && !connection_->lacksMfct && !connection_->lacksMfmt) {
    CurlSession::Result r =
        connection_->command("MFCT " + utcStamp(*created) + " " + path, QarvErrorAttributesNotCopied, urlString(),
                             &session);
    if (r.ok())
      creationDate_ = created;
    else if (lacks(r))
      connection_->lacksMfct = true;
    else if (report && !pending)
      pending = ftpError(QarvErrorAttributesNotCopied, r, urlString());
  }
  // Only the first failure is thrown, after both commands have been tried.
  if (pending) throw *pending;
}

void QarvFSFTPObjectInfo::copyAttributesFrom(QarvFSObjectInfo* source, QarvCopyProgress* action) {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(source);
  if (!local) return QarvFSObjectInfo::copyAttributesFrom(source, action);
  if (isSymbolicLink()) return;  // permissions and dates would reach the link's target
  std::optional<QarvCopyObjectException> pending;
  // Only the permission bits count: 0100644 gives 0644, sent as "0644" by %04o.
  const unsigned mode = local->getItemInfo().mode & 0777;
  // A mode the item has already (listed, or what the server gives its new files) is not sent.
  const bool modeDiffers = !(entry_ && entry_->mode && *entry_->mode == mode);
  if (modeDiffers && !QarvStorageSettings::shared().disablePermissionsDetection) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    CurlSession session(connection_->server());
    CurlSession::Result r = connection_->command(
        "SITE CHMOD " + std::string(octal) + " " + connection_->commandPath(session, path_),
        QarvErrorAttributesNotCopied, urlString(), &session);
    // A final 200 reply counts as success too. The entry's mode is then updated, so the next copy
    // sends no CHMOD.
    if (r.ok() || r.lastLineCode() == 200) {
      if (entry_) entry_->mode = mode;
    } else {
      pending = ftpError(QarvErrorAttributesNotCopied, r, urlString());
    }
  }
  try {
    // Dates are set even when CHMOD failed; its error stays the one thrown.
    setDates(local->copyModificationDate(), local->copyCreationDate());
  } catch (const QarvCopyObjectException& e) {
    if (!pending) pending = e;
  }
  noteListed();
  if (pending) throw *pending;
}

void QarvFSFTPObjectInfo::resetDates(QarvCopyProgress*) {
  // Sends the object's own modification date again, with a creation date only if MFCT set one
  // earlier.
  setDates(copyModificationDate(), creationDate_);
  noteListed();
}

// --- removal and folders ------------------------------------------------------------------

void QarvFSFTPObjectInfo::remove(QarvCopyProgress*) {
  CurlSession session(connection_->server());
  const std::string path = connection_->commandPath(session, path_);
  // RMD for folders and DELE for anything else; the companion is removed afterwards.
  CurlSession::Result r = connection_->command((isDirectory() ? "RMD " : "DELE ") + path, QarvErrorItemNotDeleted,
                                               urlString(), &session);
  QarvFSFTPObjectInfo* folder = ftpParent();
  // Besides ok, the two library codes and a final 250 reply are taken as the item being gone. Any
  // other failure drops all remembered listings first.
  if (!r.ok() && r.code != CURLE_FTP_COULDNT_RETR_FILE && r.code != CURLE_REMOTE_FILE_NOT_FOUND &&
      r.lastLineCode() != 250) {
    connection_->forgetListing();
    throw ftpError(QarvErrorItemNotDeleted, r, urlString());
  }
  flags &= ~QarvFSObjectExists;
  // A removed folder drops every remembered listing; a file is only struck from its folder's
  // listing.
  if (isDirectory())
    connection_->forgetListing();  // the remembered folder may have been inside this one
  else if (folder)
    connection_->noteRemoved(folder->path_, getName());
  // Only a file flagged with a companion removes it, by its prefixed name in the same folder.
  if (!isDirectory() && hasCompanion_) {
    const std::string companion = QarvAppleDouble::kPrefix + getName();
    if (folder) {
      connection_->command("DELE " + connection_->commandPath(session, folder->childPath(companion)),
                           QarvErrorItemNotDeleted, urlString(), &session);
      connection_->noteRemoved(folder->path_, companion);
    }
    hasCompanion_ = false;
  }
}

void QarvFSFTPObjectInfo::createSubFolder(const std::string& itemName, QarvFSObjectRef* folder, QarvCopyProgress*) {
  if (!usableName(itemName)) throw refusedName(QarvErrorFolderNotCreated, itemName, urlString());
  QarvRemoteListingEntry entry;
  entry.name = itemName;
  entry.type = QarvRemoteItemFolder;
  entry.modified = {Precision::Second, static_cast<std::int64_t>(::time(nullptr))};
  // The child object exists before MKD, so its path and URL serve the command and any error; its
  // entry carries the current time.
  Ref child = Ref::adopt(new QarvFSFTPObjectInfo(this, entry));
  CurlSession session(connection_->server());
  CurlSession::Result r = connection_->command("MKD " + connection_->commandPath(session, child->path_),
                                               QarvErrorFolderNotCreated, child->urlString(), &session);
  // Besides ok, the library code and final replies 257 and 200 count as created.
  if (!r.ok() && r.code != CURLE_FTP_COULDNT_RETR_FILE && r.lastLineCode() != 257 && r.lastLineCode() != 200) {
    connection_->forgetListing();
    throw ftpError(QarvErrorFolderNotCreated, r, child->urlString());
  }
  child->noteListed();
  // A reference already set in folder is left as it is.
  if (folder && !*folder) *folder = child;
}

void QarvFSFTPObjectInfo::optimizeCopySettings(bool isDestination) {
  if (isDestination) {
    // Companions on the server stand for their items' metadata, not for items of their own.
    if (QarvUtilFilterController* filters = QarvUtilFilterController::sharedInstance())
      filters->getSystemFilter()->addFakeRessourceForksException();
  }
  CurlSession session(connection_->server());
  // An exchange with no commands: its result shows whether the server can be reached.
  CurlSession::Result r = session.commands({});
  // Only for a destination: a server without MFMT cannot take copied dates, so both flags are set
  // for the whole connection.
  if (r.ok() && isDestination && !connection_->offersMfmt(session)) {
    connection_->lacksMfmt = true;
    connection_->datesFromCopying = true;
  }
  if (!r.ok())
    throw QarvCopyObjectException(QarvErrorLocationNotReachable, QarvFTPEngineErrorDomain, static_cast<int>(r.code),
                                  PlistDict{{"FTP Result", r.reply}, {"reason", r.error}}, urlString());
}

// --- download -----------------------------------------------------------------------------

void QarvFSFTPObjectInfo::copyTo(QarvFSObjectInfo* folder, const std::string& itemName, QarvFSObjectRef* created,
                                 QarvCopyProgress* action) {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(folder);
  if (!local) return QarvFSObjectInfo::copyTo(folder, itemName, created, action);
  // A folder is copied as a new local folder; its content is not copied here.
  if (isDirectory()) return local->createSubFolder(itemName, created, action);
  const QarvErrorNumber number = isSymbolicLink() ? QarvErrorLinkNotCreated : QarvErrorFileNotCopied;
  if (!usableName(itemName)) throw refusedName(number, itemName, urlString());
  auto folderPath = local->getFileSystemRepresentation();
  if (!folderPath) throw QarvFSObjectError(number, folder);
  // Everything below works relative to this descriptor, opened without following a link, so the
  // folder path is resolved once.
  QarvFd dir(open(folderPath->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) throw QarvFSObjectPosixError(number, errno, folder);
  const std::string temporary = QarvTemporaryName::fresh();

  if (isSymbolicLink()) {
    // The link is made as a new itemName and renamed over: nothing is ever written through a link.
    if (symlinkat(entry_->linkTarget.c_str(), dir.get(), temporary.c_str()) != 0)
      throw QarvFSObjectPosixError(number, errno, this);
  } else {
    // O_EXCL with a fresh name never reuses an existing file, and mode 0600 holds until the listed
    // mode is applied.
    QarvFd file(openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw QarvFSObjectPosixError(number, errno, folder);
    std::uint64_t written = 0;
    int writeError = 0;
    bool stopped = false;
    auto sink = [&](const char* data, std::size_t length) {
      if (action) {
        action->pauseIfNeeded();
        // Returns false with stopped set, which ends the download.
        if (action->isStopRequested()) return !(stopped = true);
      }
      if (!writeAll(file.get(), data, length)) {
        writeError = errno;
        return false;
      }
      written += length;
      if (action) action->increaseSizeCopiedBy(length);
      return true;
    };
    auto rewind = [&] {
      written = 0;
      // A retried download truncates the file and starts counting again from 0.
      return ftruncate(file.get(), 0) == 0 && lseek(file.get(), 0, SEEK_SET) == 0;
    };
    if (action) action->setSkipEnabled(true);
    CurlSession::Result result;
    {
      CurlSession session = openSession();
      // The session is closed at the end of this block, before any result is checked.
      result = session.download(path_, sink, rewind);
    }
    if (action) action->setSkipEnabled(false);
    // Removes the temporary file, then throws. The checks below run in order, so a stop wins over
    // a write error, which wins over the transfer's own error.
    auto fail = [&](QarvCopyObjectException error) {
      unlinkat(dir.get(), temporary.c_str(), 0);
      checkExchange(result);
      throw error;
    };
    if (stopped) fail(QarvFSObjectStopped(number, this));
    if (writeError) fail(QarvFSObjectPosixError(number, writeError, folder));
    if (!result.ok()) fail(ftpError(number, result, urlString()));
    // A size that differs from the listing counts as a failed transfer, as with 998 bytes received
    // of 1000 listed.
    if (entry_ && written != entry_->size)
      fail(ftpError(number, result, urlString(),
                    "received " + std::to_string(written) + " bytes of the " + std::to_string(entry_->size) +
                        " listed"));
    // Attributes go onto the new file before it takes its itemName.
    if (entry_ && entry_->mode) fchmod(file.get(), *entry_->mode & 0777);
    // UTIME_OMIT leaves the access time alone. Only the modification time is set, and only when
    // preciseModificationDate gives one.
    if (auto modified = preciseModificationDate()) {
      const timespec times[2] = {{0, UTIME_OMIT}, timespecOf(modified)};
      futimens(file.get(), times);
    }
    // Synced before the rename, so the file's data is flushed before it takes the final name.
    if (fsync(file.get()) != 0) fail(QarvFSObjectPosixError(number, errno, folder));
  }
  // renameat replaces any item already under itemName; on failure, the temporary file is removed.
  if (renameat(dir.get(), temporary.c_str(), dir.get(), itemName.c_str()) != 0) {
    const int err = errno;
    unlinkat(dir.get(), temporary.c_str(), 0);
    throw QarvFSObjectPosixError(number, err, folder);
  }
  // The result is a fresh local object for the new name, refreshed from disk.
  QarvFSObjectRef made = local->copyVirtualSubItemWithName(itemName);
  if (made) made->refreshInfo();
  if (created) *created = made;
}

void QarvFSFTPObjectInfo::overwriteTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  QarvFSObjectRef folder = destination->copyParent();
  auto* localFolder = dynamic_cast<QarvLocalFSObjectInfo*>(folder.get());
  // Folders and non-local destinations take the generic path.
  if (!localFolder || isDirectory() || destination->isDirectory())
    return QarvFSObjectInfo::overwriteTo(destination, action);
  // copyTo's rename replaces the destination in place, and the old object is then refreshed.
  copyTo(localFolder, destination->getName(), nullptr, action);
  destination->refreshInfo();
}

void QarvFSFTPObjectInfo::copyAttributesTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(destination);
  if (!local) return QarvFSObjectInfo::copyAttributesTo(destination, action);
  auto path = local->getFileSystemRepresentation();
  if (!path) throw QarvFSObjectError(QarvErrorAttributesNotCopied, destination);
  // The mode is skipped for a local link, since fchmodat with no flags would change the link's
  // target.
  if (!local->isSymbolicLink() && entry_ && entry_->mode &&
      fchmodat(AT_FDCWD, path->c_str(), *entry_->mode & 0777, 0) != 0)
    throw QarvFSObjectPosixError(QarvErrorAttributesNotCopied, errno, destination);
  if (auto modified = preciseModificationDate()) {
    const timespec times[2] = {{0, UTIME_OMIT}, timespecOf(modified)};
    // AT_SYMLINK_NOFOLLOW sets the dates of a link itself, not those of its target.
    if (utimensat(AT_FDCWD, path->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      throw QarvFSObjectPosixError(QarvErrorAttributesNotCopied, errno, destination);
  }
  destination->refreshInfo();
}
