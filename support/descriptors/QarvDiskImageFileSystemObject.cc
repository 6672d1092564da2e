/*
 * Describes a disk image file, by name, inside a parent folder that must be a local or a server
 * folder descriptor. Objects are built directly or from a stored plist, and both paths run the
 * same checkParent() and checkName() checks; when loading, their failures become
 * QarvScriptFormatError with the stored path. Because every constructor checks the parent,
 * parentFolder_ is never null afterwards, which copy(), url(), displayDescription() and
 * storedSecrets() rely on. writeKnownKeys() writes back the same keys the stored constructor
 * reads.
 */
#include "QarvDiskImageFileSystemObject.h"

#include <stdexcept>

#include "QarvFileSystemObjectCoder.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvScriptFormatError.h"
#include "Url.h"

QarvDiskImageFileSystemObject::QarvDiskImageFileSystemObject(std::unique_ptr<QarvFileSystemObject> parentFolder,
                                                             std::string diskImageName)
    : parentFolder_(std::move(parentFolder)), diskImageName_(std::move(diskImageName)) {
  checkParent(parentFolder_.get());
  checkName(diskImageName_);
}

// Missing keys take defaults; a missing diskImageName gives "", which checkName() rejects, so the
// image fails to load with a format error.
QarvDiskImageFileSystemObject::QarvDiskImageFileSystemObject(const QarvPlistReader& stored)
    : QarvFileSystemObject(stored.dict()),
      diskImageName_(stored.string("diskImageName", "")),
      compressed_(stored.boolean("compressed", false)),
      caseSensitive_(stored.boolean("caseSensitive", false)),
      password_(QarvStoredSecret::read(stored.dict(), stored.path())) {
  const PlistValue* parent = stored.optionalObject("parentFolder");
  if (!parent) throw QarvScriptFormatError(stored.pathOf("parentFolder") + ": missing");
  parentFolder_ = QarvFileSystemObjectCoder::decode(*parent, stored.pathOf("parentFolder"));
  try {
    checkParent(parentFolder_.get());
    checkName(diskImageName_);
  } catch (const std::invalid_argument& e) {
    // invalid_argument from either check is reported as a format error prefixed with the stored
    // path.
    throw QarvScriptFormatError(stored.path() + ": " + e.what());
  }
}

QarvDiskImageFileSystemObject::QarvDiskImageFileSystemObject(const QarvDiskImageFileSystemObject& other)
    : QarvFileSystemObject(other),
      parentFolder_(other.parentFolder_->copy()),
      diskImageName_(other.diskImageName_),
      compressed_(other.compressed_),
      caseSensitive_(other.caseSensitive_),
      password_(other.password_) {}

void QarvDiskImageFileSystemObject::checkName(const std::string& name) {
  // The string is built with length 4 so that the NUL is part of the set; a plain literal would
  // end before it. Names such as "a/b" or ".." are rejected.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\r\n\0", 4)) != std::string::npos)
    throw std::invalid_argument("not a disk image file name: \"" + name + "\"");
}

std::unique_ptr<QarvFileSystemObject> QarvDiskImageFileSystemObject::copy() const {
  return std::make_unique<QarvDiskImageFileSystemObject>(*this);
}

std::string QarvDiskImageFileSystemObject::url() const {
  if (auto* local = dynamic_cast<const QarvLocalFileSystemObject*>(parentFolder_.get()))
    return Url::fromPath(local->path()).appendingComponent(diskImageName_).toString();
  // The reference cast cannot fail, because checkParent() allows only local and server parents and
  // the local case returned above.
  auto& server = dynamic_cast<const QarvNetworkFileSystemObject&>(*parentFolder_);
  return server.serverURL().appendingComponent(diskImageName_).toString();
}

void QarvDiskImageFileSystemObject::checkParent(const QarvFileSystemObject* parent) {
  if (!dynamic_cast<const QarvLocalFileSystemObject*>(parent) &&
      !dynamic_cast<const QarvNetworkFileSystemObject*>(parent))
    throw std::invalid_argument("a disk image lies in a local folder or a server folder");
}

void QarvDiskImageFileSystemObject::setParentFolder(std::unique_ptr<QarvFileSystemObject> parent) {
  // The check comes before the move, so a rejected parent leaves the current one in place.
  checkParent(parent.get());
  parentFolder_ = std::move(parent);
}

std::string QarvDiskImageFileSystemObject::displayDescription() const {
  // For example "disk image <name> in <parent's description>, compressed, encrypted";
  // caseSensitive_ is not shown.
  std::string text = "disk image " + diskImageName_ + " in " + parentFolder_->displayDescription();
  if (compressed_) text += ", compressed";
  if (password_.isSet()) text += ", encrypted";
  return text;
}

std::vector<QarvStoredSecret*> QarvDiskImageFileSystemObject::storedSecrets() {
  // The parent's secrets come first, then this image's password; the pointers point into this
  // object and its parent.
  std::vector<QarvStoredSecret*> secrets = parentFolder_->storedSecrets();
  secrets.push_back(&password_);
  return secrets;
}

void QarvDiskImageFileSystemObject::writeKnownKeys(PlistDict& dict) const {
  writeClass(dict);
  dict["parentFolder"] = parentFolder_->archive();
  dict["diskImageName"] = diskImageName_;
  dict["compressed"] = compressed_;
  dict["caseSensitive"] = caseSensitive_;
  password_.write(dict);
}
