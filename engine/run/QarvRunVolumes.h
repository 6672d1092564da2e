#pragma once
// Where a run reaches the local folders, volumes and disk images its script names, mounting what
// is not mounted yet through the mount helper, and unmounting at the end of the run what the run
// mounted (after a success, a failure or a stop alike). A removable volume that is not connected
// is asked for (alert 2000) and waited for, up to 30 seconds, before the run gives up on it.
// A folder on a network share the administrator declared (see QarvShareMounter) that is not
// mounted is first asked of the agent (alert 30016, up to 60 seconds), then mounted by the mount
// helper, then asked of the agent once more; the empty mount-point folder is never taken for it.
//
// Owns the list of locations the run mounted ("mountedDrives") and where each went; borrows the
// process's mount helper (none when the engine never was root: then nothing can be mounted) and
// the run's alerts (none: nobody to ask, so nothing is waited for).
// Threads: the run thread. locate() throws QarvCopyObjectException: 2000 for a folder or volume
// that cannot be reached, 2021 for a disk image that does not mount, 10000 for a disk image kept
// on a server.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QarvDiskImageFileSystemObject;
class QarvFileSystemObject;
class QarvLocalFileSystemObject;
class QarvMountHelper;
class QarvRunAlerts;

class QarvRunVolumes {
 public:
  // Nominal seconds the agent is given to mount a network share.
  static constexpr double kShareWaitSeconds = 60;

  explicit QarvRunVolumes(QarvMountHelper* helper, QarvRunAlerts* alerts = nullptr)
      : helper_(helper), alerts_(alerts) {}
  QarvRunVolumes(const QarvRunVolumes&) = delete;
  QarvRunVolumes& operator=(const QarvRunVolumes&) = delete;

  // The path where the item named by a local or disk-image descriptor can be reached now.
  // `forRestore`: a disk image is attached read-only, and a volume that is not connected is not
  // waited for. `noWait`: the location only leads to another one, so nobody is asked to connect
  // its volume.
  std::string locate(const QarvFileSystemObject& descriptor, bool forRestore, bool noWait = false);

  // Unmounts the locations the run mounted, last first. `unmountDestinationVolumeAction` is the
  // script's choice: 2 unmounts nothing, 1 also asks for the destination. A location that does not
  // unmount is logged and the others still go.
  void unmountMountedDrives(std::int64_t unmountDestinationVolumeAction, const QarvFileSystemObject* destination);

  std::size_t mountedCount() const { return mountedDrives_.size(); }

 private:
  struct MountedDrive {
    std::unique_ptr<QarvFileSystemObject> descriptor;
    std::string mountPoint;
  };

  std::string locateLocal(const QarvLocalFileSystemObject& local, bool mayWait);
  // Where a folder on an unmounted declared network share can be reached once the share is
  // mounted; none when it lies on no such share. `askTwice`: the agent is asked again after the
  // helper failed.
  std::optional<std::string> locateOnShare(const QarvLocalFileSystemObject& local, bool askTwice);
  // Asks the agent to mount the share and waits for it; true when it is mounted.
  bool askAgentToMount(const QarvLocalFileSystemObject& local, const std::function<bool()>& mounted);
  // Asks for the volume of `local` and waits for it to be attached or mounted; false when it
  // did not come.
  bool waitForLocalFileSystemObject(const QarvLocalFileSystemObject& local);
  std::string locateImage(const QarvDiskImageFileSystemObject& image, bool forRestore);
  // Where the run itself mounted this location, if it did.
  std::optional<std::string> mountedPoint(const QarvFileSystemObject& descriptor) const;
  void unmount(MountedDrive& drive);

  QarvMountHelper* helper_;
  QarvRunAlerts* alerts_;
  std::vector<MountedDrive> mountedDrives_;
};
