#include "QarvLocalFileSystemObject.h"

#include <sys/stat.h>

#include "QarvScriptFormatError.h"
#include "Url.h"

QarvLocalFileSystemObject::QarvLocalFileSystemObject(const std::string& path) : path_(Url::fromPath(path).path()) {}

QarvLocalFileSystemObject::QarvLocalFileSystemObject(const QarvPlistReader& stored)
    : QarvFileSystemObject(stored.dict()) {
  std::string path = stored.string("path", "");
  try {
    path_ = Url::fromPath(path).path();
  } catch (const UrlError& e) {
    throw QarvScriptFormatError(stored.pathOf("path") + ": \"" + path + "\" is not a location (" + e.what() + ")");
  }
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
  struct stat st;
  if (lstat(path_.c_str(), &st) != 0) return std::nullopt;
  return url();
}

std::string QarvLocalFileSystemObject::name() const {
  return path_ == "/" ? path_ : path_.substr(path_.rfind('/') + 1);
}

void QarvLocalFileSystemObject::writeKnownKeys(PlistDict& dict) const {
  writeClass(dict);
  dict["path"] = path_;
}
