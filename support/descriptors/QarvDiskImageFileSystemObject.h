#pragma once
// Descriptor of a disk image kept in a folder (local or on a server) and used as a destination or source.
// Stored as { "$class": "QarvDiskImageFileSystemObject", "parentFolder": <descriptor>, "diskImageName",
// "compressed", "caseSensitive", "credentials": { "sealedPassword" } } (see QarvStoredSecret).
// Attaching, creating, resizing and compressing images are run-time operations of the engine; this class holds
// what the script says. Throws QarvScriptFormatError on a stored form without parent folder or name.

#include <memory>
#include <optional>
#include <string>

#include "QarvFileSystemObject.h"
#include "QarvPlistReader.h"
#include "QarvStoredSecret.h"

class QarvDiskImageFileSystemObject : public QarvFileSystemObject {
 public:
  static constexpr const char* kClassName = "QarvDiskImageFileSystemObject";

  // Throws std::invalid_argument unless the parent is a local or server folder and the name a plain file name.
  QarvDiskImageFileSystemObject(std::unique_ptr<QarvFileSystemObject> parentFolder, std::string diskImageName);
  explicit QarvDiskImageFileSystemObject(const QarvPlistReader& stored);
  QarvDiskImageFileSystemObject(const QarvDiskImageFileSystemObject& other);

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvFileSystemObject> copy() const override;
  std::string url() const override;
  std::string name() const override { return diskImageName_; }
  std::string displayDescription() const override;
  std::string identityKey() const override { return parentFolder_->identityKey() + "/" + diskImageName_; }
  bool hasCredentials() const override { return password_.isSet() || parentFolder_->hasCredentials(); }
  std::vector<QarvStoredSecret*> storedSecrets() override;

  const QarvFileSystemObject& parentFolder() const { return *parentFolder_; }
  // Throws std::invalid_argument as the constructor does.
  void setParentFolder(std::unique_ptr<QarvFileSystemObject> parent);
  const std::string& diskImageName() const { return diskImageName_; }
  // The image is built read-write during a run and compressed at its end.
  bool compressed() const { return compressed_; }
  void setCompressed(bool compressed) { compressed_ = compressed; }
  bool caseSensitive() const { return caseSensitive_; }
  void setCaseSensitive(bool caseSensitive) { caseSensitive_ = caseSensitive; }
  // Password of an encrypted image, in clear text where this process holds it.
  const std::optional<std::string>& password() const { return password_.clear(); }
  void setPassword(std::optional<std::string> password) { password_.set(std::move(password)); }

 private:
  void writeKnownKeys(PlistDict& dict) const override;
  static void checkName(const std::string& name);
  static void checkParent(const QarvFileSystemObject* parent);

  std::unique_ptr<QarvFileSystemObject> parentFolder_;
  std::string diskImageName_;
  bool compressed_ = false;
  bool caseSensitive_ = false;
  QarvStoredSecret password_;
};
