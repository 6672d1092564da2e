/*
 * Reads and writes script files. decode accepts a top dictionary only if it has a class tag and a
 * format version from 1 to kFormatVersion. It then builds the script through a registry that maps
 * class names to constructors for the four script kinds. readFile puts the path into any format
 * error and fills in the file path, the owner uid and the remembered file state. encode stamps the
 * current version over the script's archive. writeFile stores that as XML with mode 0600, and
 * encodeForDestination strips every credentials dictionary before encoding.
 */
#include "QarvScriptArchive.h"

#include <sys/stat.h>

#include "PlistArchive.h"
#include "PlistFile.h"
#include "QarvBackupScript.h"
#include "QarvBootableBackupScript.h"
#include "QarvRestoreScriptForUI.h"
#include "QarvScriptFormatError.h"
#include "QarvSynchronizeScript.h"

namespace {

template <class Kind>
void add(PlistArchive::Registry<QarvScript>& registry) {
  // Each constructor reads with an empty key path, so error paths begin at top-level key names.
  registry.registerClass(Kind::kClassName, [](const PlistValue& stored) {
    return std::make_unique<Kind>(QarvPlistReader(stored.dict(), ""));
  });
}

const PlistArchive::Registry<QarvScript>& registry() {
  // Built once, on first use; function-local static initialisation runs once even when threads
  // race.
  static const PlistArchive::Registry<QarvScript> known = [] {
    PlistArchive::Registry<QarvScript> r;
    add<QarvBackupScript>(r);
    add<QarvSynchronizeScript>(r);
    add<QarvBootableBackupScript>(r);
    add<QarvRestoreScriptForUI>(r);
    return r;
  }();
  return known;
}

}  // namespace

std::unique_ptr<QarvScript> QarvScriptArchive::decode(const PlistValue& stored) {
  if (!stored.isDict() || !stored.find(PlistArchive::kClassKey))
    throw QarvScriptFormatError("not a script file (no \"$class\" in its top dictionary)");
  std::int64_t version;
  try {
    // A PlistError from reading the version is rethrown as a format error, so callers catch a
    // single error type.
    version = PlistArchive::versionOf(stored, 0);
  } catch (const PlistError& e) {
    throw QarvScriptFormatError(e.what());
  }
  if (version < 1) throw QarvScriptFormatError("not a script file (no format version)");
  if (version > kFormatVersion)
    throw QarvScriptFormatError("written in script format " + std::to_string(version) +
                                " by a newer version; this one reads up to " + std::to_string(kFormatVersion));
  return QarvPlistReader::decodeObject(registry(), stored, "");
}

std::unique_ptr<QarvScript> QarvScriptArchive::readFile(const std::string& path, bool useStoredURL) {
  PlistValue stored = PlistFile::read(path);
  std::unique_ptr<QarvScript> script;
  try {
    script = decode(stored);
  } catch (const QarvScriptFormatError& e) {
    throw QarvScriptFormatError(path + ": " + e.what());
  }
  // A copy saved for a destination carries the original's path; without useStoredURL, or with no
  // stored path, the file's own path wins.
  if (!useStoredURL || script->scriptFilePath().empty()) script->setScriptFilePath(path);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    // If stat fails, the owner uid and the uid stay as decoded.
    script->fileOwnerUid_ = st.st_uid;
    // A script that does not say whose it is belongs to the owner of its file.
    if (script->uid() == static_cast<uid_t>(-1)) script->setUid(st.st_uid);
  }
  script->rememberFileState(path);
  return script;
}

PlistDict QarvScriptArchive::encode(const QarvScript& script) {
  PlistDict dict = script.archive();
  dict[PlistArchive::kVersionKey] = kFormatVersion;
  return dict;
}

void QarvScriptArchive::writeFile(const QarvScript& script, const std::string& path) {
  PlistFile::write(path, encode(script), PlistFormat::Xml, 0600);
}

std::string QarvScriptArchive::encodeForDestination(const QarvScript& script) {
  PlistValue stored = encode(script);
  removeCredentials(stored);
  return PlistCodec::encode(stored, PlistFormat::Xml);
}

void QarvScriptArchive::removeCredentials(PlistValue& value) {
  if (value.isDict()) {
    value.dict().erase(QarvStoredObject::kCredentialsKey);
    for (auto& [key, child] : value.dict()) removeCredentials(child);
  } else if (value.isArray()) {
    for (PlistValue& child : value.array()) removeCredentials(child);
  }
}
