#pragma once
// A loop device attached to an open file, so that a disk image can be mounted like a disk.
//
// Owns the loop device's descriptor. The device is attached with the kernel's auto-clear flag: it
// frees itself once this object is gone and the last mount of it has been unmounted, so a helper
// that dies never leaves an attached device behind a finished mount.
// Threads: one owner at a time. attach() throws std::system_error naming the step that failed
// (needs root).

#include <sys/types.h>

#include <string>
#include <vector>

class LoopDevice {
 public:
  // Attaches a free loop device to `fileFd` (the caller keeps its descriptor). Read-only when
  // `readOnly`.
  static LoopDevice attach(int fileFd, bool readOnly);
  // The loop devices attached now to the file with that device and inode number ("/dev/loop3").
  static std::vector<std::string> devicesBackedBy(dev_t device, ino_t inode);

  LoopDevice(LoopDevice&& other) noexcept;
  LoopDevice& operator=(LoopDevice&& other) noexcept;
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice();

  // "/dev/loop3".
  const std::string& path() const { return path_; }

 private:
  LoopDevice(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};
