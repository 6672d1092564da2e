#pragma once
// Keeps stored secrets (mail passwords, the passwords of scripts' servers) unreadable at rest: each
// is sealed with AES-256-GCM under a key in a file of the daemon's private state folder (mode 0600,
// owned by the daemon), made at first use. Each use has its own key file and its own purpose, which
// is bound into every sealed secret together with the user it belongs to, so a secret can neither be
// moved to another user nor from one use to the other. Stored form: version byte 1, 12-byte nonce,
// cipher text, 16-byte tag.
//
// Owns nothing but the key file's path; the key is read for each use and wiped. Any thread: making
// a key file is serialised within the process. Throws std::runtime_error when the key cannot be
// made or read, or randomness is not available; open() answers nothing for a blob that does not
// authenticate.

#include <sys/types.h>

#include <optional>
#include <string>

#include "PlistValue.h"
#include "UxSecretBytes.h"

class UxSecretVault {
 public:
  // The passwords of users' mail settings ("mail.key").
  static UxSecretVault forMail(const std::string& stateFolder);
  // The passwords kept in scripts ("scripts.key").
  static UxSecretVault forScripts(const std::string& stateFolder);

  PlistData seal(const UxSecretBytes& secret, uid_t owner) const;
  std::optional<UxSecretBytes> open(const PlistData& sealed, uid_t owner) const;

  const std::string& keyFile() const { return keyFile_; }

 private:
  UxSecretVault(std::string keyFile, std::string purpose);
  UxSecretBytes key(bool create) const;
  std::string associatedData(uid_t owner) const { return purpose_ + ":" + std::to_string(owner); }

  std::string keyFile_;
  std::string purpose_;
};
