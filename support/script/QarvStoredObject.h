#pragma once
// Base of every object kept in a script file (scripts, option groups, descriptors, rule entries, scheduling
// entries). It keeps the dictionary the object was read from, so keys this version does not know (written by a
// newer version or another tool) survive a save: archive() starts from that dictionary and writes the object's
// known keys over it, removing the known keys whose value is unset.
// Value semantics; not thread-safe for concurrent mutation.

#include <optional>
#include <string>

#include "PlistValue.h"

class QarvStoredObject {
 public:
  virtual ~QarvStoredObject() = default;

  // The stored form of this object.
  PlistDict archive() const;

  // Key of the sub-dictionary that holds secrets (passwords, see QarvStoredSecret). Copies of a script
  // written anywhere but its own file drop every dictionary under this key.
  static constexpr const char* kCredentialsKey = "credentials";

 protected:
  QarvStoredObject() = default;
  explicit QarvStoredObject(const PlistDict& stored) : stored_(stored) {}
  QarvStoredObject(const QarvStoredObject&) = default;
  QarvStoredObject& operator=(const QarvStoredObject&) = default;

  virtual void writeKnownKeys(PlistDict& dict) const = 0;

  static void setOrErase(PlistDict& dict, const std::string& key, const std::optional<std::string>& value);
  static void setOrErase(PlistDict& dict, const std::string& key, const std::optional<PlistDate>& value);

 private:
  PlistDict stored_;
};
