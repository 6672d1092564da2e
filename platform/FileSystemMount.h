#pragma once
// Mounts and unmounts file systems with the kernel's calls (needs root). Every mount made here is
// nosuid and nodev: nothing a volume carries gains privileges or reaches devices on this system.
//
// Stateless; any thread. Both calls throw std::system_error naming the device and folder.

#include <string>

class FileSystemMount {
 public:
  static void mount(const std::string& device, const std::string& folder, const std::string& fileSystemType,
                    bool readOnly);
  // Unmounts the file system at `folder` without following a symbolic link there. A busy file
  // system is tried again for a few seconds, then detached: it disappears from the folder at once
  // and is released when its last open file closes.
  static void unmount(const std::string& folder);
};
