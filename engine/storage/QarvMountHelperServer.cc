/*
 * Runs only in the forked helper. serve() reads one request at a time, and handle() dispatches it
 * by "op" and mode. Each mount that succeeds adds a Mount record, so unmount() and unmountAll()
 * undo only what this process mounted. A location is matched by identity key against allowed_. A
 * volume is found by UUID or label through BlockDeviceProbe; a disk image is attached through a
 * loop device made from the descriptor the run sent. Every Refusal or exception inside handle()
 * becomes an {"ok": false} answer, so a bad request never ends the loop. Mount folders are
 * numbered subfolders of one temporary folder under mountRoot_; that folder is made on first use
 * and removed once everything is unmounted.
 */
#include "QarvMountHelperServer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "BlockDeviceProbe.h"
#include "FileSystemMount.h"
#include "MountTable.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvErrorNumber.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvShareMounter.h"
#include "SeqPacketChannel.h"
#include "SystemLog.h"

namespace {

// Thrown inside the helper for a request it does not carry out; becomes the answer.
struct Refusal {
  QarvErrorNumber error;
  std::string reason;
};

PlistDict refusalAnswer(const Refusal& refusal) {
  // The error is stored as a 64-bit integer, which QarvMountHelper::request reads back under the
  // same key.
  return PlistDict{{"ok", false}, {"error", static_cast<std::int64_t>(refusal.error)}, {"reason", refusal.reason}};
}

PlistDict mountedAnswer(const std::string& mountPoint, bool mountedHere) {
  return PlistDict{{"ok", true}, {"mountPoint", mountPoint}, {"mountedHere", mountedHere}};
}

void makeFolder(const std::string& path, mode_t mode) {
  // An existing folder is accepted, so mountRoot_ can be reused between runs.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "cannot make " + path);
  // The folder must be root's own: nobody else may swap what is mounted below it.
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a folder fails the check. For example,
  // mode 0775 is refused because 0775 & 022 is 020 (group write).
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022))
    throw std::system_error(EPERM, std::generic_category(), path + " is not a folder only root can change");
}

// The first place the device's whole file system is mounted now, if any.
std::optional<std::string> currentMountPoint(dev_t device) {
  std::vector<std::string> points = MountTable::current().mountPointsOf(device);
  if (points.empty()) return std::nullopt;
  return points.front();
}

}  // namespace

QarvMountHelperServer::QarvMountHelperServer(std::vector<std::unique_ptr<QarvFileSystemObject>> allowed,
                                             std::string mountRoot, Mode mode)
    : allowed_(std::move(allowed)), mountRoot_(std::move(mountRoot)), mode_(mode) {}

// After serve() has ended, this finds nothing left to undo; it matters only when serve() did not
// reach its end.
QarvMountHelperServer::~QarvMountHelperServer() { unmountAll(); }

void QarvMountHelperServer::serve(SeqPacketChannel& channel) {
  for (;;) {
    std::optional<SeqPacketChannel::Received> received;
    try {
      // An unreadable request ends the loop, and unmountAll still runs below.
      received = channel.receive();
    } catch (const std::exception& failure) {
      SystemLog::write(std::string("Mount helper: unreadable request: ") + failure.what());
      break;
    }
    // No message means the run's end of the channel has closed.
    if (!received) break;
    QarvFd file(received->fd);
    // A message that is not a dictionary gets a refusal answer and does not end the loop.
    PlistDict answer = received->message.isDict()
                           ? handle(received->message.dict(), std::move(file))
                           : refusalAnswer({QarvErrorLocationNotReachable, "a request is a dictionary"});
    try {
      channel.send(PlistValue(answer));
    } catch (const std::exception&) {
      break;  // the run is gone
    }
  }
  // Runs however the loop ended: end of channel, unreadable request or failed send.
  unmountAll();
}

PlistDict QarvMountHelperServer::handle(const PlistDict& request, QarvFd file) {
  const PlistValue message(request);
  // A missing "op" or "key" gives an empty string, which ends in the "unknown request" refusal.
  const std::string op = message.get("op", "").stringOr("");
  const std::string key = message.get("key", "").stringOr("");
  try {
    // Handled before the mode and allowed_ checks. It searches only mounts_, so in either mode it
    // can undo only mounts made here.
    if (op == "unmount") return unmount(key);
    if (op != "mount" && op != "connected")
      throw Refusal{QarvErrorLocationNotReachable, "unknown request \"" + op + "\""};
    if (mode_ == Mode::ReadOnlyImages) {
      // The key is not checked against allowed_, which is empty in this mode; only a "mount" that
      // comes with a descriptor goes on.
      if (op == "mount" && file) return mountReadOnlyImage(key, std::move(file));
      throw Refusal{QarvErrorLocationNotReachable, "a restore attaches disk images only, and mounts no volume"};
    }
    // From here on, the helper's own copy of the location is used, not anything taken from the
    // request beyond its key.
    const QarvFileSystemObject* location = allowedLocation(key);
    if (!location) throw Refusal{QarvErrorLocationNotReachable, "\"" + key + "\" is not a location of this script"};
    if (op == "connected") return connectedAnswer(*location);
    if (auto* image = dynamic_cast<const QarvDiskImageFileSystemObject*>(location))
      return mountImage(*image, std::move(file));
    if (auto* local = dynamic_cast<const QarvLocalFileSystemObject*>(location)) return mountVolume(*local);
    throw Refusal{QarvErrorLocationNotReachable, location->displayDescription() + " is not mounted by this system"};
  } catch (const Refusal& refusal) {
    return refusalAnswer(refusal);
  } catch (const std::exception& failure) {
    return refusalAnswer({QarvErrorLocationNotReachable, failure.what()});
  }
}

const QarvFileSystemObject* QarvMountHelperServer::allowedLocation(const std::string& key) const {
  for (const auto& location : allowed_)
    if (location->identityKey() == key) return location.get();
  return nullptr;
}

// The block device carrying the volume a location names, or nothing while it is not connected.
std::optional<std::string> QarvMountHelperServer::volumeDevice(const QarvLocalFileSystemObject& location,
                                                               struct stat& node) const {
  const auto& volume = location.volume();
  if (!volume) throw Refusal{QarvErrorLocationNotReachable, location.displayDescription() + " names no volume"};
  const auto tag =
      volume->tag == QarvLocalFileSystemObject::VolumeTag::Uuid ? BlockDeviceProbe::Tag::Uuid : BlockDeviceProbe::Tag::Label;
  std::optional<std::string> device = BlockDeviceProbe::findDevice(tag, volume->value);
  // The device must exist now and be a block device. The stat result fills `node`, so the caller
  // can use st_rdev.
  if (!device || ::stat(device->c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) return std::nullopt;
  return device;
}

// Devices can only be probed as root: the run asks here whether the volume it waits for has come.
PlistDict QarvMountHelperServer::connectedAnswer(const QarvFileSystemObject& location) const {
  const auto* local = dynamic_cast<const QarvLocalFileSystemObject*>(&location);
  if (!local) throw Refusal{QarvErrorLocationNotReachable, location.displayDescription() + " names no volume"};
  struct stat node;
  // Only looks for the device; nothing is mounted.
  return PlistDict{{"ok", true}, {"connected", volumeDevice(*local, node).has_value()}};
}

PlistDict QarvMountHelperServer::mountVolume(const QarvLocalFileSystemObject& location) {
  // A location without a volume names a folder by path, which is tried as a network share.
  if (!location.volume()) return mountShare(location);
  struct stat node;
  std::optional<std::string> device = volumeDevice(location, node);
  if (!device)
    throw Refusal{QarvErrorLocationNotReachable, "the volume of " + location.displayDescription() + " is not connected"};
  // The block device's number is looked up in the mount table. If the volume is already mounted,
  // that place is answered with mountedHere false and not recorded, so a later unmount of this key
  // is refused.
  if (std::optional<std::string> mounted = currentMountPoint(node.st_rdev)) return mountedAnswer(*mounted, false);
  return mountedAnswer(mountDevice(location.identityKey(), *device, std::nullopt, false), true);
}

// A folder named by its path is mounted only when it lies on a network share of the file-system
// table; the share is mounted at its own mount point, so that folder is left in place afterwards.
PlistDict QarvMountHelperServer::mountShare(const QarvLocalFileSystemObject& location) {
  const QarvShareMounter shares;
  if (!shares.unmountedShareHolding(location.path()))
    throw Refusal{QarvErrorLocationNotReachable, location.path() + " lies on no unmounted network share"};
  QarvShareMounter::Outcome outcome = shares.mountShareHolding(location.path());
  if (!outcome.mounted()) throw Refusal{QarvErrorLocationNotReachable, outcome.problem};
  // madeFolder is false, so unmounting leaves the share's mount point in place.
  mounts_.push_back(Mount{location.identityKey(), outcome.mountPoint, std::nullopt, false});
  SystemLog::write("Mounted the network share at " + outcome.mountPoint);
  return mountedAnswer(outcome.mountPoint, true);
}

PlistDict QarvMountHelperServer::mountImage(const QarvDiskImageFileSystemObject& image, QarvFd file) {
  // Every refusal of this method carries the disk image error number.
  auto refuse = [&](const std::string& why) { return Refusal{QarvErrorDiskImageNotAttached, why}; };
  const auto* parent = dynamic_cast<const QarvLocalFileSystemObject*>(&image.parentFolder());
  if (!parent) throw refuse("the disk image " + image.name() + " is not in a local folder");
  if (!file) throw refuse("the disk image " + image.name() + " was not opened by the run");
  std::optional<std::string> folder = parent->currentPath();
  if (!folder) throw refuse("the folder of the disk image " + image.name() + " is not reachable");
  // The file handed over must be the script's image itself, opened with the run user's rights.
  const std::string path = *folder + "/" + image.diskImageName();
  struct stat named, given;
  // The name is read with lstat, so a symbolic link at that name has its own inode and fails the
  // comparison. A decoy file opened in place of vault.img has a different inode and is refused.
  if (::lstat(path.c_str(), &named) != 0 || ::fstat(file.get(), &given) != 0 || !S_ISREG(given.st_mode) ||
      named.st_dev != given.st_dev || named.st_ino != given.st_ino)
    throw refuse("the file handed over is not the disk image " + path);
  // A descriptor opened read-only is attached read-only; one opened read-write is attached
  // read-write.
  return attachImage(image.identityKey(), file, (::fcntl(file.get(), F_GETFL) & O_ACCMODE) == O_RDONLY);
}

// Opened for reading, not just located (O_PATH): only a file the server's user may read is attached.
PlistDict QarvMountHelperServer::mountReadOnlyImage(const std::string& key, QarvFd file) {
  const int flags = ::fcntl(file.get(), F_GETFL);
  // F_GETFL failing (-1) is refused. O_PATH is refused because such a descriptor can be opened
  // without read permission. A descriptor opened with O_RDWR is refused too.
  if (flags < 0 || (flags & O_PATH) || (flags & O_ACCMODE) != O_RDONLY)
    throw Refusal{QarvErrorDiskImageNotAttached, "a restore attaches only disk images opened for reading, read-only"};
  return attachImage(key, file, true);
}

PlistDict QarvMountHelperServer::attachImage(const std::string& key, const QarvFd& file, bool readOnly) {
  auto refuse = [](const std::string& why) { return Refusal{QarvErrorDiskImageNotAttached, why}; };
  struct stat given;
  if (::fstat(file.get(), &given) != 0 || !S_ISREG(given.st_mode))
    throw refuse("the file handed over is not a disk image file");
  // Mounting one file system twice through two devices would corrupt it.
  for (const std::string& attached : LoopDevice::devicesBackedBy(given.st_dev, given.st_ino)) {
    struct stat node;
    if (::stat(attached.c_str(), &node) != 0) continue;
    if (std::optional<std::string> mounted = currentMountPoint(node.st_rdev)) return mountedAnswer(*mounted, false);
  }
  try {
    LoopDevice loop = LoopDevice::attach(file.get(), readOnly);
    // The device path is copied before `loop` is moved into mountDevice, which keeps it in the
    // Mount record.
    const std::string device = loop.path();
    return mountedAnswer(mountDevice(key, device, std::move(loop), readOnly), true);
  } catch (const Refusal& refusal) {
    throw refuse(refusal.reason);
  } catch (const std::system_error& failure) {
    throw refuse(failure.what());
  }
}

std::string QarvMountHelperServer::mountDevice(const std::string& key, const std::string& device,
                                               std::optional<LoopDevice> loop, bool readOnly) {
  // Checked before any folder is made, so an unrecognised device leaves nothing behind.
  std::optional<std::string> type = BlockDeviceProbe::fileSystemType(device);
  if (!type) throw Refusal{QarvErrorLocationNotReachable, "no file system recognised on " + device};
  const std::string folder = newMountFolder();
  try {
    FileSystemMount::mount(device, folder, *type, readOnly);
  } catch (const std::system_error& failure) {
    ::rmdir(folder.c_str());
    throw Refusal{QarvErrorLocationNotReachable, failure.what()};
  }
  // Recorded only after the mount has succeeded.
  mounts_.push_back(Mount{key, folder, std::move(loop), true});
  SystemLog::write("Mounted " + device + " on " + folder);
  return folder;
}

std::string QarvMountHelperServer::newMountFolder() {
  if (ownFolder_.empty()) {
    // The shared root must be root's own. The run's folder inside it comes from mkdtemp, which
    // creates it for its owner only.
    makeFolder(mountRoot_, 0755);
    std::string pattern = mountRoot_ + "/run-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    ::chmod(pattern.c_str(), 0755);  // the run's user must reach what is mounted below
    ownFolder_ = pattern;
  }
  // Numbers start at 1 and are never reused within a run: after /1 is unmounted, the next mount
  // still gets /2.
  const std::string folder = ownFolder_ + "/" + std::to_string(nextFolder_++);
  // Unlike makeFolder, an existing folder is an error here.
  if (::mkdir(folder.c_str(), 0755) != 0) throw std::system_error(errno, std::generic_category(), "cannot make " + folder);
  return folder;
}

PlistDict QarvMountHelperServer::unmount(const std::string& key) {
  // Searched newest first. std::next(it).base() is the forward iterator to the same element, for
  // erase. If unmounting throws, the record stays and handle() answers with the exception's text.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
    if (it->key != key) continue;
    FileSystemMount::unmount(it->folder);
    if (it->madeFolder) ::rmdir(it->folder.c_str());
    SystemLog::write("Unmounted " + it->folder);
    mounts_.erase(std::next(it).base());
    return PlistDict{{"ok", true}};
  }
  throw Refusal{QarvErrorLocationNotReachable, "\"" + key + "\" was not mounted by this run"};
}

void QarvMountHelperServer::unmountAll() {
  // Last mounted is unmounted first. A failure is logged and its record dropped anyway, so the
  // loop always ends.
  while (!mounts_.empty()) {
    Mount& last = mounts_.back();
    try {
      FileSystemMount::unmount(last.folder);
      if (last.madeFolder) ::rmdir(last.folder.c_str());
    } catch (const std::exception& failure) {
      SystemLog::write(std::string("Mount helper: ") + failure.what());
    }
    mounts_.pop_back();
  }
  // rmdir removes only an empty folder; mountRoot_ itself is left.
  if (!ownFolder_.empty()) ::rmdir(ownFolder_.c_str());
  ownFolder_.clear();
}
