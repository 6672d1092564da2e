/*
 * Places a copy of a backup script, as produced by copyForDestination, into a destination folder.
 * PreparedCopy writes that copy to a 0600 file in the temporary folder and unlinks it when
 * destroyed. copyFresh copies that file in as a new item, and overwriteEarlierCopy replaces an
 * item already there. writeInto tries a fresh copy, then an overwrite, then a fresh copy again. A
 * fatal failure ends the tries. A caught failure becomes a finished Unknown action naming the
 * script's file.
 */
#include "QarvUsedScriptCopy.h"

#include <unistd.h>

#include <system_error>

#include "AtomicFile.h"
#include "QarvBackupScript.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvObjectActionCopyRightAndRename.h"
#include "QarvObjectActionCreateNew.h"
#include "QarvObjectActionUnknown.h"

namespace {

// The credential-free copy, in a private file that goes when the copy is done.
class PreparedCopy {
 public:
  // The prepared file has a fixed name in the given folder, so it is rewritten rather than added
  // to on each run.
  PreparedCopy(const QarvScript& script, const std::string& folder) : path_(folder + "/" + QarvUsedScriptCopy::kFileName) {
    try {
      AtomicFile::write(path_, script.copyForDestination(), 0600);
    } catch (const std::system_error& failure) {
      // A write failure becomes a copy exception carrying the system error code, so writeInto
      // reports it like any copy failure.
      throw QarvCopyObjectException::posix(QarvErrorTemporaryFileUnavailable, failure.code().value(), "file://" + path_);
    }
  }
  // The unlink result is ignored. Because prepared lives until writeInto returns, the file goes on
  // success and on failure alike.
  ~PreparedCopy() { ::unlink(path_.c_str()); }
  // Not copyable, so each prepared file is unlinked once.
  PreparedCopy(const PreparedCopy&) = delete;
  PreparedCopy& operator=(const PreparedCopy&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void copyFresh(const std::string& path, QarvFSObjectInfo* destination, QarvActionSupervisor* supervisor) {
  QarvLocalFSObjectInfo::Ref file = QarvLocalFSObjectInfo::createWithPath(path);
  // The action is built only to carry the supervisor into copyTo.
  QarvObjectActionCopyRightAndRename owner(file.get(), destination, QarvUsedScriptCopy::kFileName);
  owner.setSupervisor(supervisor);
  file->copyTo(destination, QarvUsedScriptCopy::kFileName, nullptr, &owner);
}

void overwriteEarlierCopy(const std::string& path, QarvFSObjectInfo* destination, QarvActionSupervisor* supervisor) {
  QarvLocalFSObjectInfo::Ref file = QarvLocalFSObjectInfo::createWithPath(path);
  QarvFSObjectRef earlier = destination->copyVirtualSubItemWithName(QarvUsedScriptCopy::kFileName);
  if (!earlier) throw QarvFSObjectUnsupported();
  // Fresh information about the existing copy before it is overwritten.
  earlier->refreshInfo();
  std::unique_ptr<QarvObjectAction> owner = QarvObjectActionOverwriteRightCreateNew(file.get(), earlier.get());
  owner->setSupervisor(supervisor);
  file->overwriteTo(earlier.get(), owner.get());
}

}  // namespace

std::unique_ptr<QarvObjectAction> QarvUsedScriptCopy::writeInto(QarvFSObjectInfo* destination,
                                                                QarvActionSupervisor* supervisor) const {
  // No copy for any other kind of script or without a destination, and nothing to report.
  if (!dynamic_cast<const QarvBackupScript*>(&script_) || !destination) return nullptr;
  // Built inside the try, so a failure to prepare the file is reported like a failed copy.
  std::optional<PreparedCopy> prepared;
  try {
    prepared.emplace(script_, temporaryFolder_);
    // A fresh copy first; an earlier copy in the way is overwritten; then one more fresh try.
    try {
      copyFresh(prepared->path(), destination, supervisor);
    } catch (const QarvCopyObjectException& first) {
      // A fatal failure skips the remaining tries.
      if (first.isFatal()) throw;
      try {
        overwriteEarlierCopy(prepared->path(), destination, supervisor);
      } catch (const QarvCopyObjectException& second) {
        if (second.isFatal()) throw;
        // Whatever this last try throws is no longer retried.
        copyFresh(prepared->path(), destination, supervisor);
      }
    }
    return nullptr;
  } catch (const QarvCopyObjectException& failure) {
    // Reported against the script's own file, which is what the log should name.
    QarvFSObjectRef file;
    // With no script file path the report carries no item of its own.
    if (!script_.scriptFilePath().empty())
      file = QarvLocalFSObjectInfo::createWithPathEvenIfMissing(script_.scriptFilePath());
    auto report = std::make_unique<QarvObjectActionUnknown>(file.get(), destination, failure);
    report->run();  // changes nothing; it only records the error it carries, as a finished action
    return report;
  }
}
