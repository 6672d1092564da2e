/*
 * Moves a user's mail password between its three forms: sealIncoming turns a client's string into
 * a blob sealed by the mail vault or carries the stored blob over, hidePasswords masks it as true
 * in views, and attributesFor opens it into the dictionary UxMailSender reads. The vault is made
 * from stateFolder_ on each use, so no key is held here. Vault exceptions are caught and logged in
 * this file, so a failure just leaves the password out.
 */
#include "QarvDaemonMailSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SystemLog.h"
#include "UxSecretVault.h"

namespace {

// The keys of a stored "mailSettings" that travel into the attributes used for sending.
constexpr const char* kConnectionKeys[] = {"Host Name", "Port Number", "Sender",       "Recipients", "Auth Type",
                                           "Login",     "Is Secure",   "Use STARTTLS", "Timeout",    "CA File"};

// The root daemon reads a CA file the user named only when the user could read it too, so the
// setting cannot be used to probe files the user has no access to.
bool userMayRead(const std::string& path, uid_t uid) {
  // lstat does not follow links, so a symbolic link fails S_ISREG and is refused; a relative path
  // is refused before any lookup.
  struct stat st {};
  if (path.empty() || path.front() != '/' || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (uid == 0) return true;
  // Only one permission class is read: the owner bit for the user's own file, otherwise the others
  // bit; group permission is never consulted.
  if (st.st_uid == uid) return (st.st_mode & S_IRUSR) != 0;
  return (st.st_mode & S_IROTH) != 0;
}

}  // namespace

QarvDaemonMailSettings::QarvDaemonMailSettings(std::string stateFolder) : stateFolder_(std::move(stateFolder)) {}

void QarvDaemonMailSettings::hidePasswords(PlistDict& preferences) {
  auto users = preferences.find("users");
  if (users == preferences.end() || !users->second.isDict()) return;
  // The uid keys are not interpreted; any entry with a dictionary under mailSettings is masked,
  // and a Password of any type becomes true.
  for (auto& [uid, entry] : users->second.dict()) {
    PlistValue* settings = entry.isDict() ? entry.find(kMailSettingsKey) : nullptr;
    if (!settings || !settings->isDict()) continue;
    auto password = settings->dict().find(kPasswordKey);
    if (password != settings->dict().end()) password->second = true;
  }
}

void QarvDaemonMailSettings::sealIncoming(PlistValue& incomingEntry, const PlistValue* storedEntry, uid_t uid) const {
  PlistValue* incoming = incomingEntry.isDict() ? incomingEntry.find(kMailSettingsKey) : nullptr;
  if (!incoming || !incoming->isDict()) return;
  PlistDict& settings = incoming->dict();
  auto password = settings.find(kPasswordKey);
  if (password != settings.end() && password->second.isString()) {
    // The plain text is copied into UxSecretBytes first, so wiping and erasing the request's
    // string below does not lose it.
    UxSecretBytes plain(password->second.string());
    // Overwrite the request's copy before it is dropped.
    std::string& text = const_cast<std::string&>(password->second.string());
    OPENSSL_cleanse(text.data(), text.size());
    settings.erase(password);
    // An empty string ends here with the key erased, which is how a client removes the stored
    // password.
    if (plain.empty()) return;
    try {
      // If sealing throws, the key stays erased and the entry carries no password at all.
      settings[kPasswordKey] = UxSecretVault::forMail(stateFolder_).seal(plain, uid);
    } catch (const std::exception& e) {
      SystemLog::write(std::string("the mail password of uid ") + std::to_string(uid) + " is not stored: " + e.what());
    }
    return;
  }
  // A non-string value, such as the true a client got from hidePasswords, is dropped and replaced
  // by the stored data blob below; with no stored blob the key stays absent.
  if (password != settings.end()) settings.erase(password);
  const PlistValue* storedSettings = storedEntry && storedEntry->isDict() ? storedEntry->find(kMailSettingsKey) : nullptr;
  const PlistValue* stored = storedSettings ? storedSettings->find(kPasswordKey) : nullptr;
  if (stored && stored->isData()) settings[kPasswordKey] = *stored;
}

std::optional<PlistDict> QarvDaemonMailSettings::attributesFor(const PlistDict& userEntry, uid_t uid,
                                                               std::string& why) const {
  auto found = userEntry.find(kMailSettingsKey);
  if (found == userEntry.end() || !found->second.isDict()) {
    why = "no mail settings";
    return std::nullopt;
  }
  const PlistDict& settings = found->second.dict();
  PlistDict attributes;
  // Keys outside kConnectionKeys, such as Subject or Body, are not copied from the stored
  // settings.
  for (const char* key : kConnectionKeys) {
    auto value = settings.find(key);
    if (value != settings.end()) attributes[key] = value->second;
  }
  if (auto caFile = attributes.find("CA File"); caFile != attributes.end()) {
    if (!caFile->second.isString() || !userMayRead(caFile->second.string(), uid)) {
      SystemLog::write("the CA file in the mail settings of uid " + std::to_string(uid) +
                       " is not a file that user may read; it is not used");
      attributes.erase(caFile);
    }
  }
  auto password = settings.find(kPasswordKey);
  if (password != settings.end() && password->second.isData()) {
    try {
      const UxSecretVault vault = UxSecretVault::forMail(stateFolder_);
      // open answers nothing for a blob it cannot open (the tests show another uid or an altered
      // byte) and the vault may throw; either way the attributes go out without Password, and
      // UxMailSender then reports kNoPassword if a login is set.
      if (std::optional<UxSecretBytes> plain = vault.open(password->second.data(), uid)) {
        attributes[kPasswordKey] = PlistData(plain->bytes().begin(), plain->bytes().end());
      } else {
        SystemLog::write("the stored mail password of uid " + std::to_string(uid) + " cannot be opened; set it again");
      }
    } catch (const std::exception& e) {
      SystemLog::write(std::string("the stored mail password cannot be opened: ") + e.what());
    }
  }
  return attributes;
}

void QarvDaemonMailSettings::wipePassword(PlistDict& attributes) {
  auto password = attributes.find(kPasswordKey);
  if (password == attributes.end()) return;
  if (password->second.isData()) {
    auto& bytes = const_cast<PlistData&>(password->second.data());
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  attributes.erase(password);
}
