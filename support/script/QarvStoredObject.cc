/*
 * Builds an object's stored form by copying the dictionary it was read from and letting the
 * subclass write its known keys over it.
 */
#include "QarvStoredObject.h"

PlistDict QarvStoredObject::archive() const {
  PlistDict dict = stored_;
  writeKnownKeys(dict);
  return dict;
}

void QarvStoredObject::setOrErase(PlistDict& dict, const std::string& key, const std::optional<std::string>& value) {
  if (value)
    dict[key] = *value;
  else
    dict.erase(key);
}

void QarvStoredObject::setOrErase(PlistDict& dict, const std::string& key, const std::optional<PlistDate>& value) {
  if (value)
    dict[key] = *value;
  else
    dict.erase(key);
}
