#pragma once
// Finds block devices by the file-system UUID or label written on them, and reads the file-system
// type of a device, through libblkid.
//
// Stateless; any thread (each call uses a private cache that is never written to disk). Reading a
// device needs read access to it: without it (as an ordinary user) only the links udev keeps under
// /dev/disk are seen. Lookups answer nothing rather than throw.

#include <optional>
#include <string>

class BlockDeviceProbe {
 public:
  enum class Tag { Uuid, Label };

  // The device ("/dev/sdb1") whose file system carries that UUID or label, or nothing.
  static std::optional<std::string> findDevice(Tag tag, const std::string& value);
  // The file-system type ("ext4") found on a device or image file, or nothing.
  static std::optional<std::string> fileSystemType(const std::string& device);
  // The file-system UUID found on a device or image file, or nothing.
  static std::optional<std::string> fileSystemUuid(const std::string& device);
};
