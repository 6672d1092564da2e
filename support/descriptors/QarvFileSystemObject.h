#pragma once
// A file-system object descriptor: how a script names one of its sources, its destination or another location
// (a local folder or volume, a server folder, a disk image, an optical drive, a smart folder). It is stored in
// the script file as a dictionary tagged with "$class"; the engine turns it into a storage object for a run.
// Descriptors hold data only; they are copied with copy() and owned through std::unique_ptr.
// Secrets (passwords) live in the stored dictionary's "credentials" sub-dictionary (QarvStoredSecret).
// Not thread-safe for concurrent mutation. Decoding throws QarvScriptFormatError (see
// QarvFileSystemObjectCoder).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QarvStoredObject.h"

class QarvStoredSecret;

class QarvFileSystemObject : public QarvStoredObject {
 public:
  // The "$class" name the descriptor is stored under.
  virtual const char* className() const = 0;
  virtual std::unique_ptr<QarvFileSystemObject> copy() const = 0;

  // The location as stored: a "file://" URL for local items, the server URL (never with a password) for
  // network items, the image file's URL for disk images, "drive:<name>" for optical drives, "spotlight:" for
  // smart folders.
  virtual std::string url() const = 0;
  // Where the item can be reached now, or nothing while it is not mounted or not connected.
  virtual std::optional<std::string> currentURL() const { return std::nullopt; }
  // Name of the item for people (last path component, server folder name, image name).
  virtual std::string name() const = 0;
  // One line for listings: kind and location, never a secret.
  virtual std::string displayDescription() const = 0;

  // Two descriptors are equal when they are of the same class and name the same place; identityKey() is that
  // place as text, usable as a map key.
  virtual std::string identityKey() const = 0;
  bool isEqualTo(const QarvFileSystemObject& other) const;

  // Whether the descriptor carries any secret.
  virtual bool hasCredentials() const { return false; }
  // The secrets the descriptor keeps, its own and those of descriptors inside it: sealed before a
  // script is saved, opened before a run logs in with them.
  virtual std::vector<QarvStoredSecret*> storedSecrets() { return {}; }

 protected:
  QarvFileSystemObject() = default;
  explicit QarvFileSystemObject(const PlistDict& stored) : QarvStoredObject(stored) {}
  QarvFileSystemObject(const QarvFileSystemObject&) = default;

  // Subclasses call this first from writeKnownKeys.
  void writeClass(PlistDict& dict) const { dict["$class"] = className(); }
};
