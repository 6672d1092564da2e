/*
 * Mounts a device nosuid and nodev, read-only on request, and unmounts a folder without following
 * a link there. A busy unmount is retried every 100 ms, and only when every retry finds it busy is
 * the file system detached lazily.
 */
#include "FileSystemMount.h"

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

// 30 tries 100 ms apart: about 3 seconds before detaching.
constexpr int kBusyRetries = 30;
constexpr auto kBusyPause = std::chrono::milliseconds(100);

}  // namespace

void FileSystemMount::mount(const std::string& device, const std::string& folder, const std::string& fileSystemType,
                            bool readOnly) {
  const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (::mount(device.c_str(), folder.c_str(), fileSystemType.c_str(), flags, nullptr) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "cannot mount " + device + " (" + fileSystemType + ") on " + folder);
}

void FileSystemMount::unmount(const std::string& folder) {
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    if (::umount2(folder.c_str(), UMOUNT_NOFOLLOW) == 0) return;
    // Any error but EBUSY is thrown at once, without retrying.
    if (errno != EBUSY) throw std::system_error(errno, std::generic_category(), "cannot unmount " + folder);
    std::this_thread::sleep_for(kBusyPause);
  }
  if (::umount2(folder.c_str(), UMOUNT_NOFOLLOW | MNT_DETACH) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot detach the busy file system at " + folder);
}
