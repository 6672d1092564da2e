#pragma once
// The run's way to mount volumes and disk images after it has given up root: a small helper
// process, forked while the engine is still root and single-threaded, that stays root and is
// spoken to over a socket pair. It is told the script's locations when it starts and mounts only
// those (see QarvMountHelperServer); when this object goes, or the engine dies, the helper
// unmounts what it mounted and ends. A restore server's helper (startForRestore) is told no
// locations: it attaches only disk images the server opened for reading, read-only.
//
// Owns the engine's end of the channel and the helper process. Threads: any; requests are
// serialised. mount() and unmount() throw QarvCopyObjectException: 2000 for a volume, 2021 for a
// disk image, with the helper's reason; start() throws std::system_error.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "QarvErrorNumber.h"
#include "QarvMountHelperServer.h"
#include "SeqPacketChannel.h"

class QarvFileSystemObject;
class QarvScript;

class QarvMountHelper {
 public:
  struct Mounted {
    std::string mountPoint;
    bool mountedHere = false;  // false: the volume was already mounted by someone else
  };

  // Forks the helper. `allowed`: the script's locations; `mountRoot`: the folder under which the
  // helper makes its mount folders.
  static std::unique_ptr<QarvMountHelper> start(std::vector<std::unique_ptr<QarvFileSystemObject>> allowed,
                                                const std::string& mountRoot);
  static std::unique_ptr<QarvMountHelper> startForRestore(const std::string& mountRoot);
  // The script's locations the helper may mount: sources, destination and the folders holding
  // disk images.
  static std::vector<std::unique_ptr<QarvFileSystemObject>> mountableLocations(const QarvScript& script);

  // The helper of this engine process, when it has one (set once by the engine's entry).
  static QarvMountHelper* processInstance();
  static void setProcessInstance(QarvMountHelper* helper);

  ~QarvMountHelper();

  // Mounts a volume named by its descriptor; `imageFd` is the disk image opened by the caller
  // (for disk images only; the caller keeps it).
  Mounted mount(const QarvFileSystemObject& location, int imageFd = -1);
  // Whether a device carrying the volume a location names is attached now (probing devices
  // needs root, so the helper looks).
  bool isConnected(const QarvFileSystemObject& location);
  void unmount(const QarvFileSystemObject& location);

 private:
  QarvMountHelper(SeqPacketChannel channel, pid_t pid) : channel_(std::move(channel)), pid_(pid) {}
  static std::unique_ptr<QarvMountHelper> launch(std::vector<std::unique_ptr<QarvFileSystemObject>> allowed,
                                                 const std::string& mountRoot, QarvMountHelperServer::Mode mode);
  PlistValue request(const PlistDict& message, int fd, QarvErrorNumber failureNumber,
                     const QarvFileSystemObject& location);

  std::mutex mutex_;
  SeqPacketChannel channel_;
  pid_t pid_;
};
