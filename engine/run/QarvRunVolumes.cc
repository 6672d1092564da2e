#include "QarvRunVolumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "BlockDeviceProbe.h"
#include "MountTable.h"
#include "QarvCopyObjectException.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvFd.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvMountHelper.h"
#include "QarvPostExecutionOptions.h"
#include "QarvRunAlerts.h"
#include "QarvShareMounter.h"
#include "QarvVolumeArrivalWait.h"
#include "SystemLog.h"
#include "Url.h"
#include "UserDescription.h"

namespace {

PlistDict itemData(const QarvFileSystemObject& descriptor) {
  return PlistDict{{"description", descriptor.displayDescription()}};
}

QarvCopyObjectException notReachable(const QarvFileSystemObject& descriptor, const std::string& reason) {
  return QarvCopyObjectException(
      QarvErrorLocationNotReachable, std::nullopt, 0,
      PlistDict{{"itemData", itemData(descriptor)}, {"location", descriptor.displayDescription()}, {"reason", reason}});
}

QarvCopyObjectException imageNotAttached(const QarvDiskImageFileSystemObject& image, const std::string& reason) {
  return QarvCopyObjectException(QarvErrorDiskImageNotAttached, std::nullopt, 0,
                                 PlistDict{{"itemData", itemData(image)}, {"logs", reason}});
}

// The folders under which removable volumes are mounted for the logged-in user.
bool isInRemovableMountFolder(const std::string& path) {
  return path.rfind("/media/", 0) == 0 || path.rfind("/run/media/", 0) == 0;
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
  return path == folder || (path.rfind(folder, 0) == 0 && path[folder.size()] == '/');
}

// Whether a removable volume is mounted at a folder holding `path`.
bool removableVolumeMountedFor(const std::string& path) {
  try {
    const MountTable table = MountTable::current();
    for (const MountEntry& entry : table.entries())
      if (isInRemovableMountFolder(entry.mountPoint) && isAtOrBelow(path, entry.mountPoint)) return true;
  } catch (const std::exception&) {
    // An unreadable mount table shows no volume.
  }
  return false;
}

// Whether the volume holding `local` is missing altogether: a named volume that no attached
// device carries, or a removable volume's folder with nothing mounted. Devices are probed by the
// mount helper when there is one: the run's user may not read them. Never throws.
bool volumeAbsent(const QarvLocalFileSystemObject& local, QarvMountHelper* helper) {
  if (const auto& volume = local.volume()) {
    if (helper) {
      try {
        return !helper->isConnected(local);
      } catch (const QarvCopyObjectException&) {
        // Not a location the helper serves: probe here.
      }
    }
    const auto tag = volume->tag == QarvLocalFileSystemObject::VolumeTag::Uuid ? BlockDeviceProbe::Tag::Uuid
                                                                               : BlockDeviceProbe::Tag::Label;
    return !BlockDeviceProbe::findDevice(tag, volume->value);
  }
  return isInRemovableMountFolder(local.path()) && !removableVolumeMountedFor(local.path());
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Why the run's user may not read the item at `path` (or reach it at all), when the system refuses
// it; empty when it may, or when the item is missing for another reason. A folder must also be
// searchable to be compared. Never throws.
std::optional<std::string> accessRefused(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    const int wanted = S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK;
    if (S_ISLNK(st.st_mode) || faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) == 0 || errno != EACCES)
      return std::nullopt;
  } else if (errno != EACCES) {
    return std::nullopt;
  }
  return "permission denied for user " + UserDescription::of(geteuid()) + " on " + path;
}

std::string inVolume(const std::string& mountPoint, const std::string& pathInVolume) {
  return pathInVolume.empty() ? mountPoint : Url::fromPath(mountPoint + "/" + pathInVolume).path();
}

}  // namespace

std::string QarvRunVolumes::locate(const QarvFileSystemObject& descriptor, bool forRestore, bool noWait) {
  if (auto* image = dynamic_cast<const QarvDiskImageFileSystemObject*>(&descriptor))
    return locateImage(*image, forRestore);
  if (auto* local = dynamic_cast<const QarvLocalFileSystemObject*>(&descriptor))
    return locateLocal(*local, !forRestore && !noWait);
  throw notReachable(descriptor, "not a local folder, volume or disk image");
}

std::string QarvRunVolumes::locateLocal(const QarvLocalFileSystemObject& local, bool mayWait) {
  if (std::optional<std::string> mounted = mountedPoint(local)) {
    const std::string path = inVolume(*mounted, local.volume() ? local.volume()->pathInVolume : "");
    if (exists(path)) return path;
  }
  // Before the path is looked at: an unmounted share leaves its empty mount-point folder, which a
  // backup would read as a source with nothing in it.
  if (!local.volume())
    if (std::optional<std::string> path = locateOnShare(local, mayWait)) return *path;
  if (std::optional<std::string> path = local.currentPath()) {
    if (std::optional<std::string> refused = accessRefused(*path)) throw notReachable(local, *refused);
    return *path;
  }
  if (mayWait && alerts_ && volumeAbsent(local, helper_)) {
    if (!waitForLocalFileSystemObject(local)) throw notReachable(local, "its volume was not connected");
    if (std::optional<std::string> path = local.currentPath()) return *path;
  }
  if (!local.volume()) throw notReachable(local, accessRefused(local.path()).value_or(local.path() + " does not exist"));
  if (!helper_) throw notReachable(local, "its volume is not mounted, and mounting needs the system-wide service");

  QarvMountHelper::Mounted mounted = helper_->mount(local);
  if (mounted.mountedHere) mountedDrives_.push_back({local.copy(), mounted.mountPoint});
  const std::string path = inVolume(mounted.mountPoint, local.volume()->pathInVolume);
  if (!exists(path)) throw notReachable(local, "the volume has no \"" + local.volume()->pathInVolume + "\"");
  return path;
}

std::string QarvRunVolumes::locateImage(const QarvDiskImageFileSystemObject& image, bool forRestore) {
  if (std::optional<std::string> mounted = mountedPoint(image)) return *mounted;
  const auto* parent = dynamic_cast<const QarvLocalFileSystemObject*>(&image.parentFolder());
  if (!parent)
    throw QarvCopyObjectException(QarvErrorOperationFailed, std::nullopt, 0,
                                  PlistDict{{"reason", "disk images kept on a server cannot be reached yet"}});
  if (!helper_) throw imageNotAttached(image, "attaching a disk image needs the system-wide service");
  // The folder only leads to the image: its volume is not asked for.
  const std::string folder = locateLocal(*parent, false);
  // Opened with the run user's rights: the helper attaches only a file this user may use.
  const std::string path = folder + "/" + image.diskImageName();
  QarvFd file(::open(path.c_str(), (forRestore ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW));
  if (!file) throw imageNotAttached(image, "cannot open " + path + ": " + std::strerror(errno));
  QarvMountHelper::Mounted mounted = helper_->mount(image, file.get());
  if (mounted.mountedHere) mountedDrives_.push_back({image.copy(), mounted.mountPoint});
  return mounted.mountPoint;
}

std::optional<std::string> QarvRunVolumes::locateOnShare(const QarvLocalFileSystemObject& local, bool askTwice) {
  const QarvShareMounter shares;
  std::optional<FileSystemTableEntry> share = shares.unmountedShareHolding(local.path());
  if (!share) return std::nullopt;
  auto mounted = [&shares, &local] { return !shares.unmountedShareHolding(local.path()); };
  auto reached = [&]() -> std::string {
    if (std::optional<std::string> refused = accessRefused(local.path())) throw notReachable(local, *refused);
    if (!exists(local.path())) throw notReachable(local, local.path() + " does not exist on the share");
    return local.path();
  };
  SystemLog::write("The network share at " + share->mountPoint + " is not mounted; it is needed for " +
                   local.displayDescription());
  if (askAgentToMount(local, mounted)) return reached();
  std::string why = "the network share at " + share->mountPoint + " is not mounted";
  if (helper_) {
    try {
      QarvMountHelper::Mounted done = helper_->mount(local);
      if (done.mountedHere) mountedDrives_.push_back({local.copy(), done.mountPoint});
      if (mounted()) return reached();
    } catch (const QarvCopyObjectException& failure) {
      const PlistValue info(failure.getInfoDict().value_or(PlistDict{}));
      why = info.get("reason", failure.what()).stringOr(failure.what());
      SystemLog::write("Cannot mount the share at " + share->mountPoint + ": " + why);
    }
  }
  if (askTwice && askAgentToMount(local, mounted)) return reached();
  throw notReachable(local, why);
}

bool QarvRunVolumes::askAgentToMount(const QarvLocalFileSystemObject& local, const std::function<bool()>& mounted) {
  if (!alerts_) return false;
  // The agent mounts the share from the descriptor itself; a local descriptor carries no secret,
  // and its credentials sub-dictionary is dropped all the same.
  PlistDict archived = local.archive();
  archived.erase(QarvStoredObject::kCredentialsKey);
  QarvVolumeArrivalWait arrival(*alerts_, QarvAlertMountVolume, kShareWaitSeconds);
  return arrival.wait(PlistDict{{"itemData", archived}}, mounted);
}

bool QarvRunVolumes::waitForLocalFileSystemObject(const QarvLocalFileSystemObject& local) {
  SystemLog::write("Waiting for the volume of " + local.displayDescription() + " to be connected");
  QarvVolumeArrivalWait arrival(*alerts_);
  const bool arrived =
      arrival.wait(PlistDict{{"itemData", itemData(local)}}, [this, &local] { return !volumeAbsent(local, helper_); });
  SystemLog::write("The volume of " + local.displayDescription() + (arrived ? " was connected" : " was not connected"));
  return arrived;
}

std::optional<std::string> QarvRunVolumes::mountedPoint(const QarvFileSystemObject& descriptor) const {
  for (const MountedDrive& drive : mountedDrives_)
    if (drive.descriptor->isEqualTo(descriptor)) return drive.mountPoint;
  return std::nullopt;
}

void QarvRunVolumes::unmountMountedDrives(std::int64_t unmountDestinationVolumeAction,
                                          const QarvFileSystemObject* destination) {
  if (unmountDestinationVolumeAction == QarvPostExecutionOptions::kUnmountNothing) return;
  if (unmountDestinationVolumeAction == QarvPostExecutionOptions::kUnmountDestination && destination &&
      !mountedPoint(*destination)) {
    // Only what this run mounted can be unmounted: a volume mounted by someone else stays.
    SystemLog::write("The destination " + destination->displayDescription() + " was not mounted by this run; it stays");
  }
  while (!mountedDrives_.empty()) {
    unmount(mountedDrives_.back());
    mountedDrives_.pop_back();
  }
}

void QarvRunVolumes::unmount(MountedDrive& drive) {
  try {
    helper_->unmount(*drive.descriptor);
  } catch (const QarvCopyObjectException& failure) {
    const PlistValue info(failure.getInfoDict().value_or(PlistDict{}));
    SystemLog::write("Cannot unmount " + drive.descriptor->displayDescription() + ": " +
                     info.get("reason", failure.what()).stringOr(failure.what()));
  }
}
