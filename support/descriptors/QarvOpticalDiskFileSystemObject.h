#pragma once
// Descriptor of an optical drive used as a backup destination: the discs burnt in it form the backup.
// Stored as { "$class": "QarvOpticalDiskFileSystemObject", "opticalDriveName", "disableVerify" }.
// An empty drive name means the first drive found.

#include <memory>
#include <string>

#include "QarvFileSystemObject.h"
#include "QarvPlistReader.h"

class QarvOpticalDiskFileSystemObject : public QarvFileSystemObject {
 public:
  static constexpr const char* kClassName = "QarvOpticalDiskFileSystemObject";

  explicit QarvOpticalDiskFileSystemObject(std::string opticalDriveName)
      : opticalDriveName_(std::move(opticalDriveName)) {}
  explicit QarvOpticalDiskFileSystemObject(const QarvPlistReader& stored);

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvFileSystemObject> copy() const override;
  std::string url() const override { return "drive:" + opticalDriveName_; }
  std::string name() const override { return opticalDriveName_; }
  std::string displayDescription() const override;
  std::string identityKey() const override { return opticalDriveName_; }

  const std::string& opticalDriveName() const { return opticalDriveName_; }
  // Skip reading the disc back after burning.
  bool disableVerify() const { return disableVerify_; }
  void setDisableVerify(bool disable) { disableVerify_ = disable; }

 private:
  void writeKnownKeys(PlistDict& dict) const override;

  std::string opticalDriveName_;
  bool disableVerify_ = false;
};
