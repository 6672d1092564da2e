#pragma once
// Keeps stored mail passwords unreadable at rest: each is sealed with AES-256-GCM under a key in
// a file of the daemon's private state folder ("mail.key", mode 0600, owned by the daemon), made
// at first use. A sealed password is bound to the user whose settings hold it, so it cannot be
// moved to another user's entry. Stored form: version byte 1, 12-byte nonce, cipher text, 16-byte tag.
//
// Owns nothing but the key file's path; the key is read for each use and wiped. Any thread: making
// the key file is serialised within the process. Throws std::runtime_error when the key cannot be
// made or read, or randomness is not available; open() answers nothing for a blob that does not
// authenticate.

#include <sys/types.h>

#include <optional>
#include <string>

#include "PlistValue.h"
#include "UxSecretBytes.h"

class UxMailPasswordVault {
 public:
  explicit UxMailPasswordVault(std::string stateFolder);

  PlistData seal(const UxSecretBytes& password, uid_t owner) const;
  std::optional<UxSecretBytes> open(const PlistData& sealed, uid_t owner) const;

  std::string keyFile() const { return stateFolder_ + "/mail.key"; }

 private:
  UxSecretBytes key(bool create) const;

  std::string stateFolder_;
};
