/*
 * Keeps the restore server's state between requests. setSelectedScript vets and loads a script
 * file, reaches its destination and drops everything browsed before. The date and tree methods
 * then read that destination, and restore() starts a detached thread that runs the chosen items
 * through a QarvMainController. Each wrapper is owned by wrappers_ under a rising handle until
 * another script is chosen, and roots_ maps each date's seconds since the reference date to its
 * root wrapper. restoring_ stops a second restore and new trees meanwhile, and statusLock_ guards
 * the serial and results that the restore thread writes.
 */
#include "QarvRestoreController.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "QarvAppleDouble.h"
#include "QarvBackupOptions.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvEngineScriptLoader.h"
#include "QarvHardLinkRegistry.h"
#include "QarvIncrementalVersions.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvLocalNesting.h"
#include "QarvMainController.h"
#include "QarvMountHelper.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvRestoreMessage.h"
#include "QarvRestoreRunFactory.h"
#include "QarvRestoreScript.h"
#include "QarvScript.h"
#include "QarvScriptSecrets.h"
#include "QarvServerTreeFactory.h"
#include "SystemLog.h"

namespace {

constexpr const char* kScriptInBackupSuffix = ".ZelkBackupScript";

QarvCopyObjectException refusal(QarvErrorNumber number, const std::string& reason) {
  // The readable reason travels in the exception's dictionary under "reason".
  return QarvCopyObjectException(number, std::nullopt, 0, PlistDict{{"reason", reason}});
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // A path without a slash lies in the current folder, and one whose only slash is the first lies
  // in the root: "a.x" gives ".", "/a.x" gives "/", and "/b/a.x" gives "/b".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path of the local location a descriptor names, or of the file of a disk image there.
std::optional<std::string> namedPath(const QarvFileSystemObject& descriptor) {
  if (auto* local = dynamic_cast<const QarvLocalFileSystemObject*>(&descriptor)) return local->path();
  // A disk image is named by its parent folder's path joined to the image's name. An image whose
  // parent has no local path gives none.
  if (auto* image = dynamic_cast<const QarvDiskImageFileSystemObject*>(&descriptor))
    if (std::optional<std::string> folder = namedPath(image->parentFolder()))
      return *folder + "/" + image->diskImageName();
  return std::nullopt;
}

// The AppleDouble companion ("._" + name) beside a file kept on a server, or none. A listing
// that fails gives none: the file is restored without its Finder information.
QarvFSObjectRef companionOnServer(QarvFSObjectInfo* item) {
  // Only items with the FTP type ID are looked at, and a folder or link never has a companion.
  if (item->getTypeID() != QarvFSTypeFTP || item->isDirectory() || item->isSymbolicLink()) return {};
  QarvFSObjectRef folder = item->copyParent();
  if (!folder) return {};
  std::vector<QarvFSObjectRef> content;
  try {
    folder->getDirectoryContent(content, false, nullptr);
  } catch (const QarvCopyObjectException&) {
    return {};
  }
  const std::string name = QarvAppleDouble::kPrefix + item->getName();
  for (QarvFSObjectRef& child : content)
    if (child->getName() == name && !child->isDirectory() && !child->isSymbolicLink()) return std::move(child);
  return {};
}

}  // namespace

QarvRestoreController::QarvRestoreController(std::function<void()> restoreEnded)
    : restoreEnded_(std::move(restoreEnded)), volumes_(QarvMountHelper::processInstance()) {}

QarvRestoreController::~QarvRestoreController() = default;

void QarvRestoreController::refuseWhileRestoring(const char* what) const {
  // The refusal names the operation that waits, for example "a restore is running: choosing a
  // script must wait".
  if (restoring_) throw refusal(QarvErrorOperationFailed, std::string("a restore is running: ") + what + " must wait");
}

std::string QarvRestoreController::setSelectedScript(const std::string& path) {
  refuseWhileRestoring("choosing a script");
  // The file decides whose backup is browsed and restored: only the server's own user's files
  // (root may open any).
  struct stat file {};
  if (path.empty() || path[0] != '/') throw refusal(QarvErrorScriptNotRunnable, "the script's path is not absolute");
  // lstat does not follow links, so a symbolic link to a script is refused as not a plain file.
  // The owner is compared with the effective user, and euid 0 skips that comparison.
  if (lstat(path.c_str(), &file) != 0) throw QarvCopyObjectException::posix(QarvErrorScriptNotRunnable, errno, path);
  if (!S_ISREG(file.st_mode)) throw refusal(QarvErrorScriptNotRunnable, path + " is not a plain file");
  if (geteuid() != 0 && file.st_uid != geteuid())
    throw refusal(QarvErrorScriptNotRunnable, path + " belongs to another user");
  std::string reason;
  std::unique_ptr<QarvScript> loaded = QarvEngineScriptLoader::load(path, &reason);
  if (!loaded) throw refusal(QarvErrorScriptNotRunnable, "cannot load " + path + ": " + reason);
  // Choosing the script already selected keeps the destination, trees and handles as they are.
  // Only a different script clears them.
  if (selectedScript_ && selectedScript_->isEqualTo(*loaded)) return selectedScript_->name();
  // A backup on a server is reached with the script's password, which the daemon opens for this
  // server only.
  QarvScriptSecrets::open(*loaded, QarvDaemonCommunicationManager::sharedInstance());
  std::shared_ptr<const QarvScript> script = std::move(loaded);

  // Every earlier root and wrapper is dropped here, so handles given out for the previous script
  // no longer resolve. nextHandle_ is not reset, so new handles never repeat old ones.
  selectedScript_ = script;
  destination_.reset();
  destinationError_.reset();
  backupPaths_.clear();
  selectedDate_.reset();
  unversionedDate_.reset();
  roots_.clear();
  wrappers_.clear();
  try {
    if (!script->destination()) throw refusal(QarvErrorLocationNotReachable, "the script has no destination");
    if (auto* server = dynamic_cast<const QarvNetworkFileSystemObject*>(script->destination())) {
      // A backup on a server is read where it lies; nothing local can hold it or lie inside it.
      destination_ = QarvServerTreeFactory::createRoot(
          *server, QarvDaemonCommunicationManager::sharedInstance().userPreferencesForUID(script->uid()));
    } else {
      // Both the path reached and the path the script names are recorded, so checkedDestination
      // can keep restores out of either.
      const std::string located = volumes_.locate(*script->destination(), true, true);
      destination_ = QarvLocalFSObjectInfo::createWithPath(located);
      backupPaths_.push_back(located);
      if (std::optional<std::string> named = namedPath(*script->destination())) backupPaths_.push_back(*named);
    }
  } catch (const QarvCopyObjectException& failure) {
    // A copy of a script kept in a backup names the backup by where it lies.
    if (endsWith(path, kScriptInBackupSuffix)) {
      // Only a script file whose path ends with kScriptInBackupSuffix gets this fallback: the
      // folder holding it becomes the backup, and no error is kept.
      const std::string folder = folderOf(path);
      destination_ = QarvLocalFSObjectInfo::createWithPath(folder);
      backupPaths_.push_back(folder);
    } else {
      SystemLog::write(std::string("Cannot get destination : ") + failure.what());
      destinationError_ = failure;
    }
  }
  return script->name();
}

QarvFSObjectInfo& QarvRestoreController::destinationObject() {
  if (!selectedScript_) throw refusal(QarvErrorScriptNotRunnable, "no script is selected");
  // The stored failure is thrown again on each request until another script is chosen.
  if (destinationError_) throw *destinationError_;
  return *destination_;
}

bool QarvRestoreController::keepsVersions() const {
  const QarvBackupOptions* options = selectedScript_->backupOptions();
  // Missing backup options count as no versions, the same as options that disable incremental
  // backup.
  return options && !options->disableIncrementalBackup;
}

std::vector<PlistDate> QarvRestoreController::availableExecutionDates() {
  QarvFSObjectInfo& destination = destinationObject();
  // A catalogue's answer wins. Otherwise an unversioned destination offers one date: its
  // modification date, or failing that the time of the first such request. That time is kept in
  // unversionedDate_, so later calls and treeForDate agree.
  if (std::optional<std::vector<PlistDate>> dates = catalogueDates(&destination)) return *dates;
  if (!keepsVersions()) {
    destination.refreshInfo();
    if (std::optional<PlistDate> modified = destination.copyModificationDate()) return {*modified};
    if (!unversionedDate_)
      unversionedDate_ = PlistDate::fromUnix(
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    return {*unversionedDate_};
  }
  std::vector<PlistDate> dates;
  for (const QarvIncrementalVersions::Version& version : QarvIncrementalVersions::list(&destination))
    if (!version.folder->getName().starts_with(".")) dates.push_back(version.modified);
  return dates;
}

QarvFSObjectRef QarvRestoreController::treeForDate(PlistDate date) {
  QarvFSObjectInfo& destination = destinationObject();
  if (QarvFSObjectRef tree = catalogueTreeForDate(&destination, date)) return tree;
  if (!keepsVersions()) {
    const std::vector<PlistDate> dates = availableExecutionDates();
    // The date must equal, exactly, the single date availableExecutionDates answers, and the whole
    // destination is then the tree.
    if (!dates.empty() && dates.front() == date) return QarvFSObjectRef::retain(&destination);
  } else {
    QarvFSObjectRef found;
    for (QarvIncrementalVersions::Version& version : QarvIncrementalVersions::list(&destination))
      if (version.modified == date && !version.folder->getName().starts_with(".")) found = std::move(version.folder);
    if (found) return found;
  }
  throw refusal(QarvErrorItemNotLocated, "no backup has exactly that date");
}

void QarvRestoreController::setSelectedDate(PlistDate date) {
  // The tree is found or built first, so a date with no backup throws and leaves selectedDate_
  // unchanged.
  rootItemForDate(date);
  selectedDate_ = date;
}

QarvFSObjectWrapper& QarvRestoreController::rootItemForDate(PlistDate date) {
  // A date already opened is answered even while a restore runs. Only building a new tree is
  // refused then.
  if (auto known = roots_.find(date.sinceReference); known != roots_.end()) return *known->second;
  refuseWhileRestoring("building a tree");
  QarvFSObjectWrapper* root = wrap(treeForDate(date));
  roots_[date.sinceReference] = root;
  return *root;
}

QarvFSObjectWrapper& QarvRestoreController::itemAtPath(PlistDate date, const std::string& path) {
  QarvFSObjectWrapper* item = &rootItemForDate(date);
  std::size_t start = 0;
  // Splits on "/" and skips empty components, so "a/b", "/a//b/" and "" (the root) all work. For
  // "a/b" the components are "a" (0 to 1) and "b" (2 to 3), and then start is 4, which ends the
  // loop.
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty()) continue;
    // Names that QarvRestoreNameIsPlain rejects are refused before any listing, the same names
    // content() leaves out.
    if (!QarvRestoreNameIsPlain(component))
      throw refusal(QarvErrorItemNotLocated, "the path holds an unacceptable name");
    QarvFSObjectWrapper* next = nullptr;
    for (QarvFSObjectWrapper* child : item->content(wrapper()))
      if (child->name() == component) next = child;
    if (!next) throw refusal(QarvErrorItemNotLocated, "no item \"" + path + "\" in that backup");
    item = next;
  }
  return *item;
}

QarvFSObjectWrapper& QarvRestoreController::item(std::int64_t handle) {
  auto found = wrappers_.find(handle);
  if (found == wrappers_.end()) throw refusal(QarvErrorItemNotLocated, "no item has that handle");
  return *found->second;
}

QarvFSObjectWrapper* QarvRestoreController::wrap(QarvFSObjectRef object) {
  // Handles start at 1 and rise by one for each wrapper made, across all trees.
  const std::int64_t handle = nextHandle_++;
  auto made = std::make_unique<QarvFSObjectWrapper>(handle, std::move(object));
  QarvFSObjectWrapper* wrapper = made.get();
  wrappers_.emplace(handle, std::move(made));
  return wrapper;
}

QarvFSObjectWrapper::Wrap QarvRestoreController::wrapper() {
  // The function captures this, so it must not be used after the controller is gone.
  return [this](QarvFSObjectRef object) { return wrap(std::move(object)); };
}

// An existing folder the server's user may write into, neither inside the backup nor holding it:
// restored files must never land among (or replace) the backup's own.
std::string QarvRestoreController::checkedDestination(const std::string& destination) const {
  if (destination.empty() || destination[0] != '/')
    throw refusal(QarvErrorLocationNotReachable, "the destination is not an absolute path");
  char resolved[PATH_MAX];
  // realpath resolves links and ".." first, so the folder that is tested, compared with the backup
  // and answered is the one that will be written.
  if (!realpath(destination.c_str(), resolved))
    throw QarvCopyObjectException::posix(QarvErrorLocationNotReachable, errno, destination);
  struct stat folder {};
  if (stat(resolved, &folder) != 0)
    throw QarvCopyObjectException::posix(QarvErrorLocationNotReachable, errno, destination);
  if (!S_ISDIR(folder.st_mode)) throw refusal(QarvErrorLocationNotReachable, destination + " is not a folder");
  // The process has its user's identity, so the kernel answers for that user.
  if (access(resolved, W_OK | X_OK) != 0)
    throw QarvCopyObjectException::posix(QarvErrorOperationFailed, errno, destination);
  // backupPaths_ is empty when the backup lies on a server or no destination was reached, and then
  // nothing is refused here.
  for (const std::string& backup : backupPaths_)
    if (QarvLocalItemIsInside(resolved, backup) || QarvLocalItemIsInside(backup, resolved))
      throw refusal(QarvErrorOperationFailed, "the destination " + destination + " lies inside the backup or holds it");
  return resolved;
}

std::int64_t QarvRestoreController::restore(const std::vector<std::int64_t>& handles, const std::string& destination,
                                            bool replace) {
  if (!selectedScript_) throw refusal(QarvErrorScriptNotRunnable, "no script is selected");
  if (handles.empty()) throw refusal(QarvErrorItemNotLocated, "no item to restore");
  std::vector<QarvFSObjectRef> sources;
  // Every handle is resolved before anything starts, so one unknown handle refuses the whole
  // restore.
  for (std::int64_t handle : handles) sources.push_back(QarvFSObjectRef::retain(item(handle).fsObjectInfo()));
  // A file chosen alone on a server brings its companion along, for the restore to fold back in.
  for (std::size_t i = 0, chosen = sources.size(); i < chosen; ++i) {
    QarvFSObjectRef companion = companionOnServer(sources[i].get());
    if (companion && std::none_of(sources.begin(), sources.end(), [&](const QarvFSObjectRef& source) {
          return source->isEqualTo(companion.get());
        }))
      sources.push_back(std::move(companion));
  }
  std::string folder = checkedDestination(destination);
  bool idle = false;
  // Only a caller that finds the flag false sets it true; any other caller gets the refusal. From
  // here on the flag must be cleared on every path, either by runRestore or by the catch below.
  if (!restoring_.compare_exchange_strong(idle, true)) refuseWhileRestoring("another restore");
  std::int64_t serial;
  {
    std::lock_guard hold(statusLock_);
    // The serial rises with each restore started. Clearing results_ keeps status() from answering
    // a previous restore's results for this one.
    serial = ++serial_;
    results_.reset();
  }
  try {
    // The thread holds its own share of the script and its own sources, so choosing another script
    // meanwhile does not take them away. The thread is detached and uses this, so the controller
    // must outlive it.
    std::thread([this, script = selectedScript_, sources = std::move(sources), folder = std::move(folder),
                 replace]() mutable {
      runRestore(std::move(script), std::move(sources), std::move(folder), replace);
    }).detach();
  } catch (const std::system_error& failure) {
    restoring_ = false;
    throw refusal(QarvErrorOperationFailed, std::string("cannot start the restore: ") + failure.what());
  }
  return serial;
}

void QarvRestoreController::runRestore(std::shared_ptr<const QarvScript> restored, std::vector<QarvFSObjectRef> sources,
                                       std::string destination, bool replace) {
  PlistDict results;
  // The hard-link table is cleared before and after the run, so no entries pass from one run to
  // another.
  QarvFSObjectInfoClearHardLinkCorrespondance();
  try {
    QarvRestoreScript script(std::move(restored), std::move(sources),
                             QarvLocalFSObjectInfo::createWithPath(destination), replace);
    // The factory gets lent_, and its callback stores delivered results in `results`, which
    // outlives the try block.
    QarvRestoreRunFactory factory(script, lent_, [&results](PlistDict delivered) { results = std::move(delivered); });
    auto controller = std::make_unique<QarvMainController>(script, false, 0, factory, nullptr);
    controller->run();
    // Taken back before the run's objects go: a request in progress ends first.
    lent_.clear();
    controller.reset();
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Excetption occured: ") + failure.what());
    lent_.clear();
    // Results already delivered are kept. Only a run that failed before reporting gets an "Error"
    // entry.
    if (results.empty())
      results["Error"] = refusal(QarvErrorOperationFailed, failure.what()).copyError().toPlist();
  }
  QarvFSObjectInfoClearHardLinkCorrespondance();
  {
    std::lock_guard hold(statusLock_);
    // Results are stored under the lock before restoring_ drops, so a status() that sees running
    // false also finds them.
    results_ = std::move(results);
  }
  restoring_ = false;
  // restoreEnded_ runs on the restore's thread after the flag is cleared, so a new restore may
  // already have been accepted by then.
  if (restoreEnded_) restoreEnded_();
}

PlistDict QarvRestoreController::status() {
  // The flag is read before the lock is taken. A restore that ends in between is still reported as
  // running, never as finished without results.
  const bool running = restoring_;
  std::lock_guard hold(statusLock_);
  PlistDict status{{"running", running}, {"serial", serial_}};
  if (!running && results_) status["results"] = *results_;
  return status;
}
