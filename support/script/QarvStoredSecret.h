#pragma once
// A password an object keeps in its stored dictionary's "credentials" sub-dictionary. In a script
// file it is kept sealed, under "sealedPassword": only the daemon opens it, and only for the user it
// was sealed for. A file written before passwords were sealed holds it as clear text under
// "password", which is still read. In memory the clear text is present only in a process that was
// given it or had it opened; the sealed form is kept beside it, and a save writes the sealed form
// whenever there is one, the clear text only when nothing sealed it.
// Value semantics; not thread-safe for concurrent mutation. read() throws QarvScriptFormatError for
// values of the wrong type.

#include <optional>
#include <string>

#include "PlistValue.h"

class QarvStoredSecret {
 public:
  static constexpr const char* kClearKey = "password";
  static constexpr const char* kSealedKey = "sealedPassword";

  QarvStoredSecret() = default;
  // The secret of the object stored in `dict` (`path` names it in errors).
  static QarvStoredSecret read(const PlistDict& dict, const std::string& path);
  // Writes the secret into `dict`'s credentials, removing what it no longer holds.
  void write(PlistDict& dict) const;

  bool isSet() const { return clear_.has_value() || sealed_.has_value(); }
  const std::optional<std::string>& clear() const { return clear_; }
  const std::optional<PlistData>& sealed() const { return sealed_; }
  bool needsSealing() const { return clear_.has_value() && !sealed_.has_value(); }
  bool needsOpening() const { return sealed_.has_value() && !clear_.has_value(); }

  // A new secret (or none): any sealed form of the previous one is dropped.
  void set(std::optional<std::string> clear);
  // The sealed form of the clear text held.
  void setSealed(PlistData sealed) { sealed_ = std::move(sealed); }
  // The clear text the sealed form was opened to.
  void setOpened(std::string clear) { clear_ = std::move(clear); }

 private:
  std::optional<std::string> clear_;
  std::optional<PlistData> sealed_;
};
