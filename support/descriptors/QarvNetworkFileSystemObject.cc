#include "QarvNetworkFileSystemObject.h"

#include "QarvScriptFormatError.h"

QarvNetworkFileSystemObject::QarvNetworkFileSystemObject(const Url& url) { takeURL(url); }

QarvNetworkFileSystemObject::QarvNetworkFileSystemObject(const QarvPlistReader& stored)
    : QarvFileSystemObject(stored.dict()),
      login_(stored.optionalString("login")),
      password_(readCredential(stored.dict(), stored.path(), "password")),
      shouldConnectAsGuest_(stored.boolean("shouldConnectAsGuest", false)),
      useExplicitTLS_(stored.boolean("useExplicitTLS", false)),
      identityFile_(stored.optionalString("identityFile")) {
  std::string text = stored.string("url", "");
  try {
    takeURL(Url::parse(text));
  } catch (const UrlError& e) {
    throw QarvScriptFormatError(stored.pathOf("url") + ": " + e.what());
  }
  if (url_.isFile()) throw QarvScriptFormatError(stored.pathOf("url") + ": a server URL is needed, not a file URL");
}

void QarvNetworkFileSystemObject::takeURL(const Url& url) {
  if (url.isFile()) throw UrlError("URL: a server URL is needed, not a file URL");
  if (!login_ && !url.user().empty()) login_ = url.user();
  if (url.hasPassword()) password_ = url.password();
  url_ = url.hasPassword() ? url.withPassword("") : url;
}

std::unique_ptr<QarvFileSystemObject> QarvNetworkFileSystemObject::copy() const {
  return std::make_unique<QarvNetworkFileSystemObject>(*this);
}

std::string QarvNetworkFileSystemObject::name() const {
  std::string last = url_.lastComponent();
  return last.empty() ? url_.host() : last;
}

std::string QarvNetworkFileSystemObject::displayDescription() const {
  std::string text = "server " + url();
  if (useExplicitTLS_) text += " with TLS";
  if (identityFile_) text += " with the key " + *identityFile_;
  if (shouldConnectAsGuest_) return text + " (as guest)";
  if (login_) text += " (login " + *login_ + (password_ ? ", password stored)" : ", no password)");
  return text;
}

void QarvNetworkFileSystemObject::writeKnownKeys(PlistDict& dict) const {
  writeClass(dict);
  dict["url"] = url();
  setOrErase(dict, "login", login_);
  dict["shouldConnectAsGuest"] = shouldConnectAsGuest_;
  if (useExplicitTLS_) dict["useExplicitTLS"] = true;
  setOrErase(dict, "identityFile", identityFile_);
  setCredential(dict, "password", password_);
}
