/*
 * Decides, by the sender's uid, which part of the preferences dictionary a sender sees and which
 * part of a change it may apply. viewFor gives root the whole dictionary, and anyone else a
 * dictionary holding only "users" with at most their own entry. mergeUserEntry copies the keys of
 * the sender's own entry from an incoming dictionary into the stored entry, except lastResults. It
 * first filters the registered paths through ownedRegistrations, which checks each path with
 * ownsRegistration.
 */
#include "QarvDaemonPreferencesAccess.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "QarvDaemonPreferencesManager.h"
#include "SystemLog.h"

namespace {

using Manager = QarvDaemonPreferencesManager;

// The registered paths the user may keep; the others are logged and dropped.
PlistArray ownedRegistrations(const PlistValue& paths, uid_t uid) {
  PlistArray kept;
  // A value that is not a list becomes an empty list, so merging it clears the user's
  // registrations.
  if (!paths.isArray()) {
    SystemLog::write("preferences of uid " + std::to_string(uid) +
                     ": \"registeredScriptPaths\" is not a list; ignored");
    return kept;
  }
  for (const PlistValue& entry : paths.array()) {
    std::string why;
    if (entry.isString() && QarvDaemonPreferencesAccess::ownsRegistration(entry.string(), uid, why)) {
      kept.push_back(entry);
    } else {
      SystemLog::write("registration refused for uid " + std::to_string(uid) + ": " +
                       (entry.isString() ? why : std::string("not a path")));
    }
  }
  return kept;
}

}  // namespace

PlistDict QarvDaemonPreferencesAccess::viewFor(const PlistDict& preferences, const PeerCredentials& sender) {
  if (sender.uid == 0) return preferences;
  PlistDict own;
  auto users = preferences.find(Manager::kUsersKey);
  if (users != preferences.end()) {
    // A user without an entry still gets a dictionary holding an empty "users".
    if (const PlistValue* entry = users->second.find(std::to_string(sender.uid))) {
      own.emplace(std::to_string(sender.uid), *entry);
    }
  }
  return {{Manager::kUsersKey, PlistValue(std::move(own))}};
}

bool QarvDaemonPreferencesAccess::mergeUserEntry(PlistDict& preferences, const PlistValue& incoming, uid_t uid) {
  const std::string key = std::to_string(uid);
  const PlistValue* users = incoming.find(Manager::kUsersKey);
  const PlistValue* entry = users ? users->find(key) : nullptr;
  // Only the sender's own key is read from incoming; other uids' entries and its top-level keys
  // are never looked at.
  if (!entry || !entry->isDict()) {
    SystemLog::write("preferences from uid " + key + " hold no entry of that user; nothing changed");
    return false;
  }
  PlistValue& storedUsers = preferences[Manager::kUsersKey];
  // A missing or malformed stored "users" or user entry is replaced by an empty dictionary before
  // the merge.
  if (!storedUsers.isDict()) storedUsers = PlistDict{};
  PlistValue& stored = storedUsers.dict()[key];
  if (!stored.isDict()) stored = PlistDict{};
  for (const auto& [name, value] : entry->dict()) {
    if (name == Manager::kLastResultsKey) continue;
    stored.dict()[name] =
        name == Manager::kRegisteredScriptPathsKey ? PlistValue(ownedRegistrations(value, uid)) : value;
  }
  return true;
}

bool QarvDaemonPreferencesAccess::ownsRegistration(const std::string& path, uid_t uid, std::string& why) {
  if (!path.starts_with("/")) {
    why = "\"" + path + "\" is not an absolute path";
    return false;
  }
  struct stat st {};
  // lstat judges a symbolic link as itself, so a link then fails the folder-or-file test below.
  if (lstat(path.c_str(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    why = path + " is neither a folder nor a plain file";
    return false;
  }
  // Root passes any owner, while for example uid 65534 is refused a file that belongs to uid 0.
  if (uid != 0 && st.st_uid != uid) {
    why = path + " belongs to uid " + std::to_string(st.st_uid);
    return false;
  }
  return true;
}
