#pragma once
// Descriptor of a local folder, file or volume, by absolute path, or by the volume's file-system
// UUID or label and the item's path inside it (so a disk is found wherever it is mounted, and can be
// mounted for a run when it is not). Stored as
// { "$class": "QarvLocalFileSystemObject", "path": "/abs/path", "volumeUUID" or "volumeLabel",
//   "pathInVolume": "relative/path" }; "path" is then where the item was when the script was made.
// currentURL() answers while the item exists (a volume that is not mounted has no item at its path).
// Throws QarvScriptFormatError on a stored form without a clean absolute path or relative path in
// the volume.

#include <memory>
#include <optional>
#include <string>

#include "QarvFileSystemObject.h"
#include "QarvPlistReader.h"

class QarvLocalFileSystemObject : public QarvFileSystemObject {
 public:
  static constexpr const char* kClassName = "QarvLocalFileSystemObject";

  // Throws UrlError (a std::invalid_argument) for an empty or relative path, or one with "." or "..".
  // Repeated and trailing "/" are dropped.
  explicit QarvLocalFileSystemObject(const std::string& path);
  explicit QarvLocalFileSystemObject(const QarvPlistReader& stored);

  // The descriptor of the item at an absolute path (whether or not it exists yet).
  static std::unique_ptr<QarvLocalFileSystemObject> fileSystemObjectForItemAtPath(const std::string& path);

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvFileSystemObject> copy() const override;
  std::string url() const override;
  std::optional<std::string> currentURL() const override;
  std::string name() const override;
  std::string displayDescription() const override;
  std::string identityKey() const override;

  const std::string& path() const { return path_; }

  // How a volume is named: by the UUID or the label of its file system.
  enum class VolumeTag { Uuid, Label };
  struct Volume {
    VolumeTag tag = VolumeTag::Uuid;
    std::string value;
    std::string pathInVolume;  // relative, "" for the volume's root
  };
  const std::optional<Volume>& volume() const { return volume_; }
  // Throws std::invalid_argument for an empty value or a path in the volume that is absolute or
  // has "." or ".." components.
  void setVolume(std::optional<Volume> volume);
  // Where the item is now: its path, or for a named volume the place in the volume's current mount
  // point; nothing while it does not exist.
  std::optional<std::string> currentPath() const;

 private:
  void writeKnownKeys(PlistDict& dict) const override;
  // The current mount point of the named volume, or nothing while it is not mounted or cannot be
  // found with this process's rights.
  std::optional<std::string> volumeMountPoint() const;

  std::string path_;
  std::optional<Volume> volume_;
};
