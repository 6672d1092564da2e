#pragma once
// The root side of the run's mount helper: mounts the volumes and disk images that the script's
// own locations name, and nothing else, always nosuid and nodev, each into a new folder of its own
// under the helper's mount folder (a declared network share holding a location's folder goes to
// its own mount point); unmounts only what it mounted, and everything it mounted when
// the run's end of the channel closes (also when the run dies).
//
// A restore server's helper (Mode::ReadOnlyImages) has no locations: the server learns its scripts
// only later. It attaches nothing but disk image files the server opened with its user's rights,
// and only read-only, so what a user may attach is what that user may read; volumes are not
// mounted and "connected" is not answered.
//
// Requests are property-list dictionaries: {"op": "mount" | "unmount", "key": a location's
// identity key}; a disk image comes with the image file opened by the run with the run user's
// rights. Answers: {"ok": true, "mountPoint", "mountedHere"} or {"ok": false, "error": 2000 for a
// volume / 2021 for a disk image, "reason"}.
//
// Owns the locations it was given, its mount folder and the loop devices of the images it
// mounted. Single-threaded: runs in the helper process only. serve() returns when the channel
// closes; it never throws for a bad request.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LoopDevice.h"
#include "PlistValue.h"
#include "QarvFd.h"

class QarvDiskImageFileSystemObject;
class QarvFileSystemObject;
class QarvLocalFileSystemObject;
class SeqPacketChannel;

class QarvMountHelperServer {
 public:
  enum class Mode { ScriptLocations, ReadOnlyImages };

  // `mountRoot`: a folder (made here when missing) that holds one private folder per helper.
  // `allowed` is empty for ReadOnlyImages.
  QarvMountHelperServer(std::vector<std::unique_ptr<QarvFileSystemObject>> allowed, std::string mountRoot,
                        Mode mode = Mode::ScriptLocations);
  ~QarvMountHelperServer();

  void serve(SeqPacketChannel& channel);
  // One request and its answer.
  PlistDict handle(const PlistDict& request, QarvFd file);
  // Unmounts everything mounted here, last first, and removes the mount folders.
  void unmountAll();

 private:
  struct Mount {
    std::string key;
    std::string folder;
    std::optional<LoopDevice> loop;
    bool madeFolder = true;  // false for a share's own mount point, which stays after unmounting
  };

  const QarvFileSystemObject* allowedLocation(const std::string& key) const;
  PlistDict mountVolume(const QarvLocalFileSystemObject& location);
  PlistDict mountShare(const QarvLocalFileSystemObject& location);
  PlistDict connectedAnswer(const QarvFileSystemObject& location) const;
  std::optional<std::string> volumeDevice(const QarvLocalFileSystemObject& location, struct stat& node) const;
  PlistDict mountImage(const QarvDiskImageFileSystemObject& image, QarvFd file);
  // A restore server's image: any disk image file it opened read-only.
  PlistDict mountReadOnlyImage(const std::string& key, QarvFd file);
  // Attaches an image file through a loop device (or finds where it is mounted already) and
  // mounts it, recorded under `key`.
  PlistDict attachImage(const std::string& key, const QarvFd& file, bool readOnly);
  PlistDict unmount(const std::string& key);
  // Mounts `device` into a new folder and records it under `key`; answers the folder.
  std::string mountDevice(const std::string& key, const std::string& device, std::optional<LoopDevice> loop,
                          bool readOnly);
  std::string newMountFolder();

  std::vector<std::unique_ptr<QarvFileSystemObject>> allowed_;
  std::string mountRoot_;
  Mode mode_;
  std::string ownFolder_;  // made on the first mount
  int nextFolder_ = 1;
  std::vector<Mount> mounts_;
};
