/*
 * Keeps a small property list in a local backup folder naming the version folder being changed,
 * with the writer's host, boot id and pid. write stores it atomically. clear removes it only when
 * it is this process's record of that name. removeLeftover reads it and uses mayStillRun to judge
 * whether its writer may be alive. If not, it deletes the named folder and then the record, but
 * only a plain-named, unmarked real directory. Every public method does nothing when recordPath_
 * is unset, which happens for a folder that is not local.
 */
#include "QarvVersionInProgressRecord.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "AtomicFile.h"
#include "PlistCodec.h"
#include "QarvIncrementalVersions.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvObjectActionDeleteRightRecursive.h"
#include "SystemLog.h"

namespace {

// Upper bound on the bytes read from the record.
constexpr std::size_t kMaxRecordBytes = 4096;

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Leaving the last byte out of the call keeps the name zero-terminated even if it is cut. On
  // failure the name is empty.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Tells one boot of this machine from the next: a pid means nothing across a restart.
std::string bootId() {
  try {
    // The read is bounded, and trailing newlines are stripped so the value compares equal from one
    // read to the next.
    std::string id = AtomicFile::read("/proc/sys/kernel/random/boot_id", 128);
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  } catch (const std::system_error&) {
    // An empty id makes mayStillRun keep the record, since the boot cannot be told apart.
    return {};
  }
}

// A name that can only be an item directly in the backup folder.
bool isPlainName(const std::string& name) {
  // Rejects empty, "." and "..", and any name with a slash or NUL, so a name like "a/../b" can
  // never reach outside the backup folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

QarvVersionInProgressRecord::QarvVersionInProgressRecord(QarvFSObjectInfo* backupFolder)
    : backupFolder_(QarvFSObjectRef::retain(backupFolder)) {
  // recordPath_ stays unset unless the folder is local and has a file system path.
  if (auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(backupFolder))
    if (std::optional<std::string> folder = local->getFileSystemRepresentation())
      recordPath_ = *folder + "/" + kFileName;
}

std::optional<PlistDict> QarvVersionInProgressRecord::read() const {
  if (!recordPath_) return std::nullopt;
  struct stat st;
  // Only the plain file this system wrote: a link there could name anything.
  if (::lstat(recordPath_->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  try {
    // A decode failure or oversized file is logged. A record that decodes to something other than
    // a dict is ignored without a log.
    PlistValue record = PlistCodec::decode(AtomicFile::read(*recordPath_, kMaxRecordBytes));
    if (record.isDict()) return record.dict();
  } catch (const std::exception& unreadable) {
    SystemLog::write("Cannot read the record of an unfinished version " + *recordPath_ + ": " + unreadable.what());
  }
  return std::nullopt;
}

bool QarvVersionInProgressRecord::mayStillRun(const PlistValue& record) {
  // A record written on another host cannot be checked here, so it is treated as possibly running.
  if (record.get("host", "").stringOr("") != hostName()) return true;
  const std::string boot = bootId();
  if (boot.empty()) return true;
  // The machine was restarted since: that run is over.
  if (record.get("bootId", "").stringOr("") != boot) return false;
  const std::int64_t pid = record.get("pid", std::int64_t{0}).integerOr(0);
  // A pid that no process can have means the run is over.
  if (pid <= 0 || pid > INT_MAX) return false;
  // EPERM: a process of another user lives under that number.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void QarvVersionInProgressRecord::removeLeftover() {
  std::optional<PlistDict> found = read();
  if (!found) return;
  const PlistValue record(*found);
  const std::string versionName = record.get("versionFolder", "").stringOr("");
  // When the writer may still run, both the folder and the record stay.
  if (mayStillRun(record)) {
    SystemLog::write("The version \"" + versionName + "\" recorded in " + *recordPath_ +
                     " may still be written by another run; it stays");
    return;
  }
  // For a name that fails the check, the folder is left alone but the record is still removed.
  if (isPlainName(versionName)) removeUnfinished(versionName);
  removeRecord();
}

void QarvVersionInProgressRecord::removeUnfinished(const std::string& versionName) {
  QarvFSObjectRef folder = backupFolder_->copyVirtualSubItemWithName(versionName);
  if (!folder) return;
  folder->refreshInfo();
  // A marker means the version was finished. A symbolic link is never followed into a deletion.
  if (!folder->exists() || folder->isSymbolicLink() || !folder->isDirectory() ||
      QarvIncrementalVersions::holdsMarker(folder.get()))
    return;
  QarvObjectActionDeleteRightRecursive deletion(folder.get());
  deletion.run();
  // On failure the folder stays, and the caller still removes the record.
  if (const auto& failure = deletion.getError())
    SystemLog::write("Cannot remove the unfinished version \"" + versionName + "\" a stopped run left: " +
                     failure->what());
  else
    SystemLog::write("Removed the unfinished version \"" + versionName + "\" a run that did not end left behind");
}

void QarvVersionInProgressRecord::write(const std::string& versionName) {
  if (!recordPath_) return;
  // The pid is stored as a 64-bit integer, the type read() and clear() compare against.
  const PlistDict record{{"versionFolder", versionName},
                         {"host", hostName()},
                         {"bootId", bootId()},
                         {"pid", std::int64_t{::getpid()}}};
  try {
    // Written atomically with mode 0600, so a reader never sees a partial record.
    AtomicFile::write(*recordPath_, PlistCodec::encode(PlistValue(record), PlistFormat::Xml), 0600);
  } catch (const std::system_error& failure) {
    // A failed write is only logged, and the run goes on without a record.
    SystemLog::write(std::string("Cannot record the version being made: ") + failure.what());
  }
}

void QarvVersionInProgressRecord::clear(const std::string& versionName) {
  std::optional<PlistDict> found = read();
  if (!found) return;
  const PlistValue record(*found);
  // Only a record of this name by this host and process is removed, so a record another run wrote
  // meanwhile stays.
  if (record.get("versionFolder", "").stringOr("") != versionName || record.get("host", "").stringOr("") != hostName() ||
      record.get("pid", std::int64_t{0}).integerOr(0) != ::getpid())
    return;
  removeRecord();
}

void QarvVersionInProgressRecord::removeRecord() {
  // A record already gone is not an error. Only called after a successful read(), so recordPath_
  // is set.
  if (::unlink(recordPath_->c_str()) != 0 && errno != ENOENT)
    SystemLog::write("Cannot remove " + *recordPath_ + ": " + std::strerror(errno));
}
