#include "QarvStoredObject.h"

#include "QarvPlistReader.h"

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

void QarvStoredObject::setCredential(PlistDict& dict, const std::string& key, const std::optional<std::string>& value) {
  auto it = dict.find(kCredentialsKey);
  if (it == dict.end() || !it->second.isDict()) {
    if (!value) return;
    it = dict.insert_or_assign(kCredentialsKey, PlistDict{}).first;
  }
  setOrErase(it->second.dict(), key, value);
  if (it->second.dict().empty()) dict.erase(it);
}

std::optional<std::string> QarvStoredObject::readCredential(const PlistDict& dict, const std::string& path,
                                                            const std::string& key) {
  QarvPlistReader reader(dict, path);
  const PlistDict* credentials = reader.optionalDict(kCredentialsKey);
  if (!credentials) return std::nullopt;
  return reader.child(kCredentialsKey, *credentials).optionalString(key);
}
