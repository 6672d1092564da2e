#include "QarvNetworkFileSystemObject.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "QarvScriptFormatError.h"

namespace {

// Schemes the transfer library takes besides ftp, ftps and sftp, with the "curl" forms that name the
// library's own access to http and https.
const std::set<std::string> kUnservedSchemes = {
    "http", "https", "httpcurl", "httpscurl", "scp",  "tftp",  "dict",  "ldap", "ldaps", "gopher", "gophers", "imap",
    "imaps", "pop3", "pop3s",    "smtp",      "smtps", "rtsp", "rtmp", "smb",  "smbs",  "mqtt",   "telnet",  "ws",
    "wss"};

// `text` without its credentials when its scheme is one of those, else nothing.
std::optional<std::string> unservedForm(const std::string& text) {
  const auto separator = text.find("://");
  if (separator == std::string::npos) return std::nullopt;
  std::string scheme = text.substr(0, separator);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!kUnservedSchemes.count(scheme)) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return std::nullopt;
  const std::string rest = text.substr(separator + 3);
  const auto pathStart = rest.find('/');
  std::string authority = rest.substr(0, pathStart);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return scheme + "://" + authority + (pathStart == std::string::npos ? "" : rest.substr(pathStart));
}

}  // namespace

QarvNetworkFileSystemObject::QarvNetworkFileSystemObject(const Url& url) { takeURL(url); }

QarvNetworkFileSystemObject::QarvNetworkFileSystemObject(const QarvPlistReader& stored)
    : QarvFileSystemObject(stored.dict()),
      login_(stored.optionalString("login")),
      password_(QarvStoredSecret::read(stored.dict(), stored.path())),
      shouldConnectAsGuest_(stored.boolean("shouldConnectAsGuest", false)),
      useExplicitTLS_(stored.boolean("useExplicitTLS", false)),
      identityFile_(stored.optionalString("identityFile")) {
  std::string text = stored.string("url", "");
  try {
    takeURL(Url::parse(text));
  } catch (const UrlError& e) {
    unservedURL_ = unservedForm(text);
    if (!unservedURL_) throw QarvScriptFormatError(stored.pathOf("url") + ": " + e.what());
  }
  if (!unservedURL_ && url_.isFile()) throw QarvScriptFormatError(stored.pathOf("url") + ": a server URL is needed, not a file URL");
}

void QarvNetworkFileSystemObject::takeURL(const Url& url) {
  if (url.isFile()) throw UrlError("URL: a server URL is needed, not a file URL");
  if (!login_ && !url.user().empty()) login_ = url.user();
  if (url.hasPassword()) password_.set(url.password());
  url_ = url.hasPassword() ? url.withPassword("") : url;
}

std::unique_ptr<QarvFileSystemObject> QarvNetworkFileSystemObject::copy() const {
  return std::make_unique<QarvNetworkFileSystemObject>(*this);
}

std::string QarvNetworkFileSystemObject::name() const {
  if (unservedURL_) return *unservedURL_;
  std::string last = url_.lastComponent();
  return last.empty() ? url_.host() : last;
}

std::string QarvNetworkFileSystemObject::displayDescription() const {
  std::string text = "server " + url();
  if (useExplicitTLS_) text += " with TLS";
  if (identityFile_) text += " with the key " + *identityFile_;
  if (shouldConnectAsGuest_) return text + " (as guest)";
  if (login_) text += " (login " + *login_ + (password_.isSet() ? ", password stored)" : ", no password)");
  return text;
}

void QarvNetworkFileSystemObject::writeKnownKeys(PlistDict& dict) const {
  writeClass(dict);
  dict["url"] = url();
  setOrErase(dict, "login", login_);
  dict["shouldConnectAsGuest"] = shouldConnectAsGuest_;
  if (useExplicitTLS_) dict["useExplicitTLS"] = true;
  setOrErase(dict, "identityFile", identityFile_);
  password_.write(dict);
}
