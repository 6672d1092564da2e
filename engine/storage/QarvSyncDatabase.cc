/*
 * Reads and writes a folder's sync database file through a directory descriptor. read() opens the
 * name without following a link and rejects the file by its stat before reading. It caps the byte
 * count at PlistCodec::kMaxBytes, then decodes the property list and keeps each key with its
 * record. Every failure becomes a state and a reason rather than an exception. write() encodes the
 * records in binary into an exclusively created temporary file, syncs it, renames it over the
 * name, and only then commits the temporary item.
 */
#include "QarvSyncDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "PlistCodec.h"
#include "QarvCopyObjectException.h"
#include "QarvErrorNumber.h"
#include "QarvFd.h"
#include "QarvLocalTemporaryItem.h"

namespace {

std::string describe(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Why a file opened as the database cannot be trusted, or "" when it can.
std::string distrust(const struct stat& st) {
  // The checks run in this order, and the first that applies is the reason given.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "owned by user " + std::to_string(st.st_uid) + ", neither the running user nor root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return "";
}

// Loops because write() may take fewer bytes than asked; EINTR retries, any other error returns
// its errno, and 0 means every byte went out.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

QarvSyncDatabase QarvSyncDatabase::read(int folderFd) {
  // O_NOFOLLOW makes a link at the name fail with ELOOP, read as Untrusted. O_NONBLOCK keeps the
  // open from blocking on a FIFO placed there, which then fails the regular-file test.
  QarvFd fd(::openat(folderFd, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return {State::Untrusted, "a symbolic link"};
    return {State::Missing, errno == ENOENT ? "no database file" : describe("cannot be opened", errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {State::Missing, describe("cannot be examined", errno)};
  if (std::string why = distrust(st); !why.empty()) return {State::Untrusted, why};
  // The stat size refuses an oversized file before any reading; the check inside the loop still
  // stops a file that grew after fstat.
  if (static_cast<std::uint64_t>(st.st_size) > PlistCodec::kMaxBytes)
    return {State::Unparsable, "larger than " + std::to_string(PlistCodec::kMaxBytes) + " bytes"};

  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {State::Missing, describe("cannot be read", errno)};
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > PlistCodec::kMaxBytes)
      return {State::Unparsable, "larger than " + std::to_string(PlistCodec::kMaxBytes) + " bytes"};
    bytes.append(chunk, static_cast<std::size_t>(n));
  }

  PlistValue top;
  try {
    top = PlistCodec::decode(bytes);
  } catch (const PlistError& e) {
    return {State::Unparsable, e.what()};
  }
  if (!top.isDict()) return {State::Unparsable, "not a dictionary of records"};
  QarvSyncDatabase database;
  // Taken from the fstat of the descriptor read, so the time belongs to this very file and not to
  // whatever the name points to later.
  database.writtenAt_ = st.st_mtim;
  for (const auto& [name, value] : top.dict())
    database.records_.emplace(name, value.isData() ? QarvDBInfo::fromData(value.data()) : QarvDBInfo());
  return database;
}

void QarvSyncDatabase::write(int folderFd) const {
  PlistDict dictionary;
  for (const auto& [name, record] : records_) dictionary.emplace(name, record.toData());
  std::string bytes;
  try {
    bytes = PlistCodec::encode(PlistValue(std::move(dictionary)), PlistFormat::Binary);
  } catch (const PlistError& e) {
    throw QarvCopyObjectException(QarvErrorSyncDatabaseNotWritten, std::nullopt, 0, PlistDict{{"Error", e.what()}});
  }

  QarvLocalTemporaryItem temporary(folderFd);
  QarvFd fd;
  int err = temporary.create([&](int dirfd, const std::string& name) {
    fd.reset(::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd ? 0 : errno;
  });
  // The umask may have narrowed the mode, never widened it; set it exactly all the same.
  if (err == 0 && ::fchmod(fd.get(), 0600) != 0) err = errno;
  if (err == 0) err = writeAll(fd.get(), bytes);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  fd.reset();
  // A rename within one folder replaces the name in one step, so readers see the old file or the
  // new one, and a link at the name is itself replaced.
  if (err == 0 && ::renameat(folderFd, temporary.name().c_str(), folderFd, kFileName) != 0) err = errno;
  if (err != 0) throw QarvCopyObjectException::posix(QarvErrorSyncDatabaseNotWritten, err);
  // Reached only after a successful rename; every failing step has thrown above with the temporary
  // item uncommitted.
  temporary.commit();
  // The rename is durable only once the folder is synced.
  (void)::fsync(folderFd);
}

bool QarvSyncDatabase::set(const std::string& name, const QarvDBInfo& record) {
  // A name the file's keys cannot hold is refused here rather than stored and then lost on write.
  if (!PlistCodec::isValidText(name)) return false;
  records_.insert_or_assign(name, record);
  return true;
}

const QarvDBInfo* QarvSyncDatabase::find(const std::string& name) const {
  auto found = records_.find(name);
  return found == records_.end() ? nullptr : &found->second;
}
