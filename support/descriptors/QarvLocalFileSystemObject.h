#pragma once
// Descriptor of a local folder, file or volume, by absolute path. Stored as
// { "$class": "QarvLocalFileSystemObject", "path": "/abs/path" }.
// currentURL() answers while the item exists (a volume that is not mounted has no item at its path).
// Throws QarvScriptFormatError on a stored form without a clean absolute path.

#include <memory>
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
  std::string displayDescription() const override { return "folder " + path_; }
  std::string identityKey() const override { return path_; }

  const std::string& path() const { return path_; }

 private:
  void writeKnownKeys(PlistDict& dict) const override;

  std::string path_;
};
