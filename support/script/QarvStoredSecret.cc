/*
 * Reads and writes one password inside an object's credentials sub-dictionary, leaving other keys
 * there intact.
 */
#include "QarvStoredSecret.h"

#include "QarvPlistReader.h"
#include "QarvStoredObject.h"

QarvStoredSecret QarvStoredSecret::read(const PlistDict& dict, const std::string& path) {
  QarvStoredSecret secret;
  QarvPlistReader reader(dict, path);
  const PlistDict* credentials = reader.optionalDict(QarvStoredObject::kCredentialsKey);
  if (!credentials) return secret;
  QarvPlistReader inner = reader.child(QarvStoredObject::kCredentialsKey, *credentials);
  secret.clear_ = inner.optionalString(kClearKey);
  if (inner.has(kSealedKey)) secret.sealed_ = inner.data(kSealedKey);
  return secret;
}

void QarvStoredSecret::write(PlistDict& dict) const {
  auto it = dict.find(QarvStoredObject::kCredentialsKey);
  // A missing or non-dictionary credentials entry is replaced only when there is a secret to
  // write, so an unset secret never adds an empty dictionary.
  if (it == dict.end() || !it->second.isDict()) {
    if (!isSet()) return;
    it = dict.insert_or_assign(QarvStoredObject::kCredentialsKey, PlistDict{}).first;
  }
  PlistDict& credentials = it->second.dict();
  credentials.erase(kClearKey);
  credentials.erase(kSealedKey);
  // Sealed wins: when both forms are held, only sealedPassword is written.
  if (sealed_)
    credentials[kSealedKey] = *sealed_;
  else if (clear_)
    credentials[kClearKey] = *clear_;
  // Other keys under credentials are kept; when none remain, the sub-dictionary is removed.
  if (credentials.empty()) dict.erase(it);
}

void QarvStoredSecret::set(std::optional<std::string> clear) {
  clear_ = std::move(clear);
  sealed_.reset();
}
