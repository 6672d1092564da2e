#pragma once
// A user's "mailSettings" as the daemon keeps and uses them. The password is stored only sealed
// (UxSecretVault::forMail); what a client sends as a string is sealed before it is stored, an empty
// string removes it, and any other value keeps the stored one. Views sent to clients carry
// "Password" as the boolean true when one is stored, never the password or its sealed form.
// For sending, the stored settings become a mail attribute dictionary with the password opened.
//
// Stateless apart from the state folder. sealIncoming runs on the main thread; attributesFor on
// whichever thread sends. Nothing throws: failures are logged and leave the password out.

#include <sys/types.h>

#include <optional>
#include <string>

#include "PlistValue.h"

class QarvDaemonMailSettings {
 public:
  static constexpr const char* kMailSettingsKey = "mailSettings";
  static constexpr const char* kPasswordKey = "Password";

  explicit QarvDaemonMailSettings(std::string stateFolder);

  // In a view of the preferences ("users" -> uid -> entry), replaces every stored password by true.
  static void hidePasswords(PlistDict& preferences);

  // Prepares a user's entry sent by a client: a string password is sealed, anything else but the
  // empty string is replaced by the stored sealed password (from `stored`, the entry held now).
  void sealIncoming(PlistValue& incomingEntry, const PlistValue* storedEntry, uid_t uid) const;

  // The attributes to send with, from the user's entry: the connection keys of "mailSettings",
  // the password opened, "Timeout" and "CA File" kept only when sensible. Nothing when the user
  // has no mail settings; `why` says so.
  std::optional<PlistDict> attributesFor(const PlistDict& userEntry, uid_t uid, std::string& why) const;
  // Overwrites the opened password of attributes made by attributesFor, once they are used.
  static void wipePassword(PlistDict& attributes);

 private:
  std::string stateFolder_;
};
