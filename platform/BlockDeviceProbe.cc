#include "BlockDeviceProbe.h"

#include <blkid/blkid.h>

#include <cstdlib>

namespace {

// One superblock value ("TYPE", "UUID") of a device, read directly from the device.
std::optional<std::string> superblockValue(const std::string& device, const char* name) {
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (!probe) return std::nullopt;
  std::optional<std::string> found;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
  const char* value = nullptr;
  // The safe probe refuses devices that carry two different file-system signatures.
  if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, name, &value, nullptr) == 0 && value)
    found = value;
  blkid_free_probe(probe);
  return found;
}

}  // namespace

std::optional<std::string> BlockDeviceProbe::findDevice(Tag tag, const std::string& value) {
  if (value.empty() || value.find('\0') != std::string::npos) return std::nullopt;
  blkid_cache cache = nullptr;
  // "/dev/null" keeps the cache private: nothing is read from or written to the shared cache file.
  if (blkid_get_cache(&cache, "/dev/null") != 0) return std::nullopt;
  char* device = blkid_evaluate_tag(tag == Tag::Uuid ? "UUID" : "LABEL", value.c_str(), &cache);
  std::optional<std::string> found;
  if (device) {
    found = device;
    std::free(device);
  }
  blkid_put_cache(cache);
  return found;
}

std::optional<std::string> BlockDeviceProbe::fileSystemType(const std::string& device) {
  return superblockValue(device, "TYPE");
}

std::optional<std::string> BlockDeviceProbe::fileSystemUuid(const std::string& device) {
  return superblockValue(device, "UUID");
}
