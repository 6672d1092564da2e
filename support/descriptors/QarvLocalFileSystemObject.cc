#include "QarvLocalFileSystemObject.h"

#include <sys/stat.h>

#include <stdexcept>

#include "BlockDeviceProbe.h"
#include "MountTable.h"
#include "QarvScriptFormatError.h"
#include "Url.h"

namespace {

constexpr const char* kUuidKey = "volumeUUID";
constexpr const char* kLabelKey = "volumeLabel";
constexpr const char* kPathInVolumeKey = "pathInVolume";

// A clean relative path ("" for the root): the absolute form is checked and normalised by Url.
std::string cleanPathInVolume(const std::string& relative) {
  if (!relative.empty() && relative.front() == '/') throw std::invalid_argument("path in volume is absolute");
  const std::string absolute = Url::fromPath("/" + relative).path();
  return absolute.substr(1);
}

}  // namespace

QarvLocalFileSystemObject::QarvLocalFileSystemObject(const std::string& path) : path_(Url::fromPath(path).path()) {}

QarvLocalFileSystemObject::QarvLocalFileSystemObject(const QarvPlistReader& stored)
    : QarvFileSystemObject(stored.dict()) {
  std::string path = stored.string("path", "");
  try {
    path_ = Url::fromPath(path).path();
  } catch (const UrlError& e) {
    throw QarvScriptFormatError(stored.pathOf("path") + ": \"" + path + "\" is not a location (" + e.what() + ")");
  }
  std::optional<std::string> uuid = stored.optionalString(kUuidKey);
  std::optional<std::string> label = stored.optionalString(kLabelKey);
  if (!uuid && !label) return;
  try {
    setVolume(Volume{uuid ? VolumeTag::Uuid : VolumeTag::Label, uuid ? *uuid : *label,
                     stored.string(kPathInVolumeKey, "")});
  } catch (const std::invalid_argument& e) {
    throw QarvScriptFormatError(stored.pathOf(kPathInVolumeKey) + ": " + e.what());
  }
}

void QarvLocalFileSystemObject::setVolume(std::optional<Volume> volume) {
  if (volume) {
    if (volume->value.empty() || volume->value.find('\0') != std::string::npos)
      throw std::invalid_argument("a volume needs a UUID or label");
    volume->pathInVolume = cleanPathInVolume(volume->pathInVolume);
  }
  volume_ = std::move(volume);
}

std::unique_ptr<QarvLocalFileSystemObject> QarvLocalFileSystemObject::fileSystemObjectForItemAtPath(
    const std::string& path) {
  return std::make_unique<QarvLocalFileSystemObject>(path);
}

std::unique_ptr<QarvFileSystemObject> QarvLocalFileSystemObject::copy() const {
  return std::make_unique<QarvLocalFileSystemObject>(*this);
}

std::string QarvLocalFileSystemObject::url() const { return Url::fromPath(path_).toString(); }

std::optional<std::string> QarvLocalFileSystemObject::currentURL() const {
  std::optional<std::string> path = currentPath();
  if (!path) return std::nullopt;
  return Url::fromPath(*path).toString();
}

std::optional<std::string> QarvLocalFileSystemObject::currentPath() const {
  std::string path = path_;
  if (volume_) {
    std::optional<std::string> mountPoint = volumeMountPoint();
    if (!mountPoint) return std::nullopt;
    path = volume_->pathInVolume.empty() ? *mountPoint : Url::fromPath(*mountPoint + "/" + volume_->pathInVolume).path();
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

std::optional<std::string> QarvLocalFileSystemObject::volumeMountPoint() const {
  const auto tag = volume_->tag == VolumeTag::Uuid ? BlockDeviceProbe::Tag::Uuid : BlockDeviceProbe::Tag::Label;
  std::optional<std::string> device = BlockDeviceProbe::findDevice(tag, volume_->value);
  struct stat node;
  if (!device || stat(device->c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) return std::nullopt;
  try {
    std::vector<std::string> points = MountTable::current().mountPointsOf(node.st_rdev);
    if (!points.empty()) return points.front();
  } catch (const std::exception&) {
    // An unreadable mount table means the volume cannot be located: it counts as not mounted.
  }
  return std::nullopt;
}

std::string QarvLocalFileSystemObject::displayDescription() const {
  if (!volume_) return "folder " + path_;
  return "folder \"" + volume_->pathInVolume + "\" on the volume with " +
         (volume_->tag == VolumeTag::Uuid ? "UUID " : "label ") + volume_->value;
}

std::string QarvLocalFileSystemObject::identityKey() const {
  if (!volume_) return path_;
  return std::string(volume_->tag == VolumeTag::Uuid ? "volume-uuid:" : "volume-label:") + volume_->value + "/" +
         volume_->pathInVolume;
}

std::string QarvLocalFileSystemObject::name() const {
  return path_ == "/" ? path_ : path_.substr(path_.rfind('/') + 1);
}

void QarvLocalFileSystemObject::writeKnownKeys(PlistDict& dict) const {
  writeClass(dict);
  dict["path"] = path_;
  dict.erase(kUuidKey);
  dict.erase(kLabelKey);
  dict.erase(kPathInVolumeKey);
  if (!volume_) return;
  dict[volume_->tag == VolumeTag::Uuid ? kUuidKey : kLabelKey] = volume_->value;
  dict[kPathInVolumeKey] = volume_->pathInVolume;
}
